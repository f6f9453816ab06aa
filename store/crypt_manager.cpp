// The store's whole-file operations. Every buffer that held plaintext, and
// the key, is zero-filled before it is let go.
#include "store/crypt_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"
#include "store/pipeline/arrival_digest.h"
#include "store/pipeline/block_reader.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"
#include "store/files/crypt_file.h"
#include "system/os_random.h"
#include "store/outcome.h"
#include "store/open/payload_reader.h"
#include "system/wipe.h"
#include "store/pipeline/work_units.h"
#include "store/pipeline/write_behind.h"

namespace {

constexpr std::uint32_t KEY_SIZE = MD5_DIGEST_SIZE;
constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

} // namespace

CryptManager::~CryptManager()
{
    wipe_buffer(key, KEY_SIZE);
    bf_cbc_destroy(context);
}

int CryptManager::Init(const char* password)
{
    md5_digest(key, password, static_cast<std::int32_t>(std::strlen(password)));
    return 1;
}

int CryptManager::RenewContext(const std::uint8_t* key_bytes, std::uint32_t length)
{
    bf_cbc_destroy(context);
    context = bf_cbc_create(key_bytes, length);
    return context != nullptr ? 1 : 0;
}

int CryptManager::EncryptBlock(std::uint8_t out[8], const std::uint8_t* in, std::int32_t n)
{
    if (context == nullptr) {
        return 0;
    }
    bf_cbc_encrypt_block(context, out, in, n);
    return 1;
}

int CryptManager::DecryptBlock(std::uint8_t out[8], const std::uint8_t in[8])
{
    if (context == nullptr) {
        return 0;
    }
    bf_cbc_decrypt_block(context, out, in);
    return 1;
}

void CryptManager::EncryptRun(std::uint8_t* buffer, std::size_t length)
{
    // Leading whole blocks, then a final piece of 1 to 8 bytes, written whole.
    const std::size_t leading = (length - 1) / BLOCK;
    bf_cbc_encrypt_buffer(context, buffer, leading);
    const std::size_t last = length - leading * BLOCK;
    std::uint8_t block[BLOCK];
    std::memcpy(block, buffer + leading * BLOCK, last);
    EncryptBlock(buffer + leading * BLOCK, block, static_cast<std::int32_t>(last));
    secure_wipe(block, sizeof block);
}

void CryptManager::DecryptRun(std::uint8_t* buffer, std::size_t length)
{
    bf_cbc_decrypt_buffer(context, buffer, length / BLOCK);
}

int CryptManager::Encrypt(std::uint8_t* buffer, std::int32_t length)
{
    if (length <= 0 || RenewContext(key, KEY_SIZE) == 0) {
        return 0;
    }
    EncryptRun(buffer, static_cast<std::size_t>(length));
    return 1;
}

int CryptManager::Decrypt(std::uint8_t* buffer, std::int32_t length)
{
    if (length <= 0 || RenewContext(key, KEY_SIZE) == 0) {
        return 0;
    }
    DecryptRun(buffer, static_cast<std::size_t>(length));
    return 1;
}

StoreOutcome CryptManager::OpenTarget(CryptFile& target, const char* path, bool only_containers)
{
    target.ReplaceOnlyContainers(only_containers);
    if (target.Open(path, true) != 0) {
        return StoreOutcome::Ok;
    }
    return target.RefusedOther() ? StoreOutcome::EncNotContainer : StoreOutcome::EncOpenFailed;
}

void CryptManager::Fail(StoreOutcome outcome, const char* path, int error)
{
    // The process ends here: the key and the cipher context go first.
    secure_wipe(key, sizeof key);
    bf_cbc_destroy(context);
    context = nullptr;
    store_failed(outcome, path, error);
}

int CryptManager::EncryptAndStore(const std::uint8_t* data, std::int32_t length, const char* path,
                                  ArrivalDigest* digest)
{
    StoreOutcome outcome = StoreOutcome::Ok;
    int error = 0;
    {
        CryptFile target;
        outcome = OpenTarget(target, path);
        if (outcome == StoreOutcome::Ok) {
            outcome = TryEncryptAndStore(data, length, target, digest);
        }
        error = target.Error();
    }
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, path, error);
    }
    return 1;
}

int CryptManager::EncryptAndStore(const std::uint8_t* data, std::int32_t length, CryptFile& target,
                                  ArrivalDigest* digest)
{
    const StoreOutcome outcome = TryEncryptAndStore(data, length, target, digest);
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, nullptr, target.Error());
    }
    return 1;
}

StoreOutcome CryptManager::TryEncryptAndStore(const std::uint8_t* data, std::int32_t length, CryptFile& file,
                                              ArrivalDigest* digest)
{
    if (length < 0 || length > CONTAINER_MAX_DATA_LENGTH) {
        if (digest != nullptr) {
            digest->Stop();
        }
        file.Close();
        return StoreOutcome::EncAllocFailed;
    }
    // The digest first: it ends any worker still reading the data.
    std::uint8_t digest_bytes[MD5_DIGEST_SIZE];
    if (digest == nullptr || !digest->Finish(data, static_cast<std::size_t>(length), digest_bytes)) {
        md5_digest(digest_bytes, data, length);
    }
    std::size_t at = 0;
    const DataCopy copy = [data, &at](std::uint8_t* to, std::size_t n) {
        std::memcpy(to, data + at, n);
        at += n;
        return true;
    };
    const StoreOutcome outcome = SealAndCommit(copy, length, digest_bytes, file, nullptr);
    secure_wipe(digest_bytes, sizeof digest_bytes);
    return outcome;
}

StoreOutcome CryptManager::SealAndCommit(const DataCopy& data, std::int32_t length,
                                         const std::uint8_t digest[MD5_DIGEST_SIZE], CryptFile& file,
                                         const std::function<bool()>& verified)
{
    std::uint8_t prefix[CONTAINER_DATA_OFFSET];
    std::memcpy(prefix + CONTAINER_DIGEST_OFFSET, digest, MD5_DIGEST_SIZE);
    StoreOutcome outcome = WriteContainer(data, length, prefix, file);
    secure_wipe(prefix, sizeof prefix);
    if (outcome == StoreOutcome::Ok && verified && !verified()) {
        outcome = StoreOutcome::EncInputChanged;
    }
    if (outcome == StoreOutcome::Ok && file.Commit() == 0) {
        outcome = StoreOutcome::EncWriteFailed;
    }
    if (outcome != StoreOutcome::Ok) {
        file.Close(); // removes the staging file
    }
    return outcome;
}

StoreOutcome CryptManager::WriteContainer(const DataCopy& data, std::int32_t length,
                                          std::uint8_t prefix[CONTAINER_DATA_OFFSET], CryptFile& file)
{
    // The inner plaintext passes through two slice-sized work buffers: one is
    // filled and encrypted in place while a worker writes the other.
    // The data is never held twice, and the disk starts writing while
    // encryption goes on. The buffers are wiped when the writer goes.
    const auto n = static_cast<std::size_t>(length);
    const auto encrypted = static_cast<std::size_t>(container_encrypted_size(length));
    const auto trailing = static_cast<std::size_t>(container_payload_size(length)) - encrypted;
    const std::size_t work_size = encrypted < DATA_SLICE ? encrypted : DATA_SLICE;
    WriteBehind writer(work_size);
    if (!writer.Allocated()) {
        return StoreOutcome::EncAllocFailed;
    }
    if (os_random_bytes(prefix, CONTAINER_RANDOM_SIZE) == 0 || RenewContext(key, KEY_SIZE) == 0) {
        return StoreOutcome::EncEncryptFailed;
    }

    std::uint8_t header[CONTAINER_HEADER_SIZE];
    container_write_header(header, length);
    bool written = file.Write(header, CONTAINER_HEADER_SIZE) != 0;
    writer.Start(file, encrypted >= SECOND_THREAD_MIN);

    // Slice by slice through the inner plaintext: prefix, data, zeros to the
    // end of the last block. Every slice but the last is whole blocks, so the
    // chain runs on unbroken from one to the next.
    for (std::size_t at = 0; written && at < encrypted; at += work_size) {
        std::uint8_t* work = writer.Next();
        if (work == nullptr) {
            written = false; // a write failed
            break;
        }
        const std::size_t size = encrypted - at < work_size ? encrypted - at : work_size;
        std::size_t filled = 0;
        if (at < CONTAINER_DATA_OFFSET) {
            filled = CONTAINER_DATA_OFFSET - at;
            std::memcpy(work, prefix + at, filled);
        }
        const std::size_t data_at = at + filled - CONTAINER_DATA_OFFSET;
        if (data_at < n) {
            const std::size_t take = n - data_at < size - filled ? n - data_at : size - filled;
            if (!data(work + filled, take)) {
                writer.Finish();
                return StoreOutcome::EncInputChanged; // the data ended early
            }
            filled += take;
        }
        std::memset(work + filled, 0, size - filled);
        EncryptRun(work, size);
        writer.Submit(size);
        Progressed(size);
    }
    written = writer.Finish() && written;
    const std::uint8_t zeros[CONTAINER_BLOCK_SIZE] = {};
    if (written && trailing > 0) {
        written = file.Write(zeros, static_cast<std::int32_t>(trailing)) != 0;
    }
    return written ? StoreOutcome::Ok : StoreOutcome::EncWriteFailed;
}


StoreOutcome CryptManager::OpenStandardTarget(CryptFile& target)
{
    return target.OpenStandardStream(true) != 0 ? StoreOutcome::Ok : StoreOutcome::EncOpenFailed;
}

StoreOutcome CryptManager::OpenContainer(ContainerSource& source, const char* path)
{
    source.path = path;
    if (source.file.Open(path, false) == 0) {
        return StoreOutcome::DecOpenFailed;
    }
    return CheckHeader(source);
}

StoreOutcome CryptManager::OpenStandardContainer(ContainerSource& source, const char* name)
{
    source.path = name;
    if (source.file.OpenStandardStream(false) == 0) {
        return StoreOutcome::DecOpenFailed;
    }
    return CheckHeader(source);
}

StoreOutcome CryptManager::CheckHeader(ContainerSource& source)
{
    CryptFile& file = source.file;
    std::uint8_t header[CONTAINER_HEADER_SIZE];
    std::int32_t got = CONTAINER_HEADER_SIZE;
    file.Read(header, got);
    if (file.ReadFailed()) {
        file.Close();
        return StoreOutcome::DecReadFailed;
    }
    // A regular file's size tells at once whether the stored length fits;
    // a stream's is known only once it has been read.
    const StoreOutcome outcome = container_check_header(header, got, file.Size(), source.stored);
    if (outcome != StoreOutcome::Ok) {
        file.Close();
    }
    return outcome;
}

std::uint8_t* CryptManager::LoadAndDecrypt(std::int32_t* length, const char* path)
{
    std::uint8_t* data = nullptr;
    StoreOutcome outcome = StoreOutcome::Ok;
    int error = 0;
    {
        ContainerSource source;
        outcome = OpenContainer(source, path);
        if (outcome == StoreOutcome::Ok) {
            outcome = TryLoadAndDecrypt(data, *length, source);
        }
        error = source.file.Error();
    }
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, path, error);
    }
    return data;
}

std::uint8_t* CryptManager::LoadAndDecrypt(std::int32_t* length, ContainerSource& source)
{
    std::uint8_t* data = nullptr;
    const StoreOutcome outcome = TryLoadAndDecrypt(data, *length, source);
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, source.path, source.file.Error());
    }
    return data;
}


StoreOutcome CryptManager::TryLoadAndDecrypt(std::uint8_t*& data, std::int32_t& length, ContainerSource& source)
{
    CryptFile& file = source.file;
    const std::int32_t stored = source.stored;
    const auto n = static_cast<std::size_t>(stored);
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    std::uint8_t* payload = nullptr;
    std::size_t payload_size = 0;
    std::size_t read = 0;
    // A file's payload is what the header claims as far as the file holds
    // it. A pipe's is the claim: a block of its size where the system gives
    // one (pages the pipe never fills are never touched, so a header that
    // claims far more than follows costs no more than what follows), read,
    // decrypted and digested as the bytes come, as from a file.
    const std::size_t wanted = file.Size() >= 0
                                   ? container_payload_wanted(stored, file.Size() - CONTAINER_HEADER_SIZE)
                                   : static_cast<std::size_t>(container_payload_size(stored));
    payload_size = wanted + 1;
    payload = static_cast<std::uint8_t*>(std::malloc(payload_size));
    if (payload != nullptr || file.Size() >= 0) {
        if (payload == nullptr || RenewContext(key, KEY_SIZE) == 0) {
            file.Close();
            wipe_and_free(payload, payload_size);
            return StoreOutcome::DecAllocFailed;
        }
        read = read_decrypt_and_digest(file, context, payload, wanted, stored, digest, progress);
    } else {
        // No block of the claim's size (an address-space limit): one that
        // grows as the bytes come.
        BlockReadPlan plan;
        plan.most = wanted;
        plan.first = plan.most < DATA_SLICE ? plan.most : DATA_SLICE;
        plan.progress = progress;
        const BlockRead got = read_into_block(
            [&file](std::uint8_t* to, std::size_t room) {
                auto count = static_cast<std::int32_t>(room);
                file.Read(to, count);
                return count == 0 && file.ReadFailed() ? -1L : static_cast<long>(count);
            },
            plan);
        payload = got.data;
        payload_size = got.capacity;
        read = got.size;
        if (payload == nullptr || RenewContext(key, KEY_SIZE) == 0) {
            file.Close();
            wipe_and_free(payload, payload_size);
            return StoreOutcome::DecAllocFailed;
        }
        container_decrypt_and_digest(context, payload, read, stored, digest);
    }
    file.Close();
    StoreOutcome outcome =
        file.ReadFailed() ? StoreOutcome::DecReadFailed : container_judge(stored, payload, read, digest);
    if (outcome == StoreOutcome::InvalidPassword) {
        outcome = container_mismatch_hint(stored, payload, read);
    }
    secure_wipe(digest, sizeof digest);
    if (outcome != StoreOutcome::Ok) {
        // Only the bytes read were ever touched: the rest of a pipe's block
        // holds nothing, and wiping it would give the whole claim memory.
        wipe_and_free(payload, read < payload_size ? read : payload_size);
        return outcome;
    }

    // The data moves to the front of the payload buffer, which becomes the
    // result: no second block of the data's size is touched.
    length = stored;
    std::memmove(payload, payload + CONTAINER_DATA_OFFSET, n);
    payload[n] = 0;
    secure_wipe(payload + n + 1, payload_size - n - 1);
    data = payload;
    return StoreOutcome::Ok;
}
