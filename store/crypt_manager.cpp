// The store's whole-file operations. Every buffer that held plaintext, and
// the key, is zero-filled before it is let go.
#include "store/crypt_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "crypto/wipe.h"
#include "store/arrival_digest.h"
#include "store/container.h"
#include "store/container_reader.h"
#include "store/crypt_file.h"
#include "store/data_slice.h"
#include "store/os_random.h"
#include "store/outcome.h"
#include "store/second_thread.h"
#include "store/write_behind.h"
#include "store/wipe.h"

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
    // Leading whole blocks, then a final chunk of 1 to 8 bytes, written whole.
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

StoreOutcome CryptManager::OpenTarget(CryptFile& target, const char* path)
{
    return target.Open(path, true) != 0 ? StoreOutcome::Ok : StoreOutcome::EncOpenFailed;
}

void CryptManager::Fail(StoreOutcome outcome, const char* path)
{
    // The process ends here: the key and the cipher context go first.
    secure_wipe(key, sizeof key);
    bf_cbc_destroy(context);
    context = nullptr;
    store_failed(outcome, path);
}

int CryptManager::EncryptAndStore(const std::uint8_t* data, std::int32_t length, const char* path,
                                  ArrivalDigest* digest)
{
    StoreOutcome outcome = StoreOutcome::Ok;
    {
        CryptFile target;
        outcome = OpenTarget(target, path);
        if (outcome == StoreOutcome::Ok) {
            outcome = TryEncryptAndStore(data, length, target, digest);
        }
    }
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, path);
    }
    return 1;
}

int CryptManager::EncryptAndStore(const std::uint8_t* data, std::int32_t length, CryptFile& target,
                                  ArrivalDigest* digest)
{
    const StoreOutcome outcome = TryEncryptAndStore(data, length, target, digest);
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, nullptr);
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
    // The digest first: it ends any second thread still reading the data.
    std::uint8_t prefix[CONTAINER_DATA_OFFSET];
    if (digest == nullptr ||
        !digest->Finish(data, static_cast<std::size_t>(length), prefix + CONTAINER_DIGEST_OFFSET)) {
        md5_digest(prefix + CONTAINER_DIGEST_OFFSET, data, length);
    }
    const StoreOutcome outcome = WriteContainer(data, length, prefix, file);
    secure_wipe(prefix, sizeof prefix);
    if (outcome != StoreOutcome::Ok) {
        file.Close(); // removes the staging file
    }
    return outcome;
}

StoreOutcome CryptManager::WriteContainer(const std::uint8_t* data, std::int32_t length,
                                          std::uint8_t prefix[CONTAINER_DATA_OFFSET], CryptFile& file)
{
    // The inner plaintext passes through two chunk-sized work buffers: one is
    // filled and encrypted in place while a second thread writes the other.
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

    // Chunk by chunk through the inner plaintext: prefix, data, zeros to the
    // end of the last block. Every chunk but the last is whole blocks, so the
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
            std::memcpy(work + filled, data + data_at, take);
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
    return written && file.Commit() != 0 ? StoreOutcome::Ok : StoreOutcome::EncWriteFailed;
}

std::size_t CryptManager::ReadDecryptAndDigest(CryptFile& file, std::uint8_t* payload, std::size_t wanted,
                                               std::size_t n, std::uint8_t* digest)
{
    const std::size_t data_end = CONTAINER_DATA_OFFSET + n;
    auto one_stage_at_a_time = [&] {
        auto got = static_cast<std::int32_t>(wanted);
        file.Read(payload, got);
        const auto size = static_cast<std::size_t>(got);
        Progressed(size);
        container_decrypt_and_digest(context, payload, size, static_cast<std::int32_t>(n), digest);
        return size;
    };
    if (n < SECOND_THREAD_MIN) {
        return one_stage_at_a_time();
    }

    // Three stages over one buffer, chunk by chunk: a second thread reads
    // ahead, this one decrypts behind it, and the second thread, once it has
    // read everything, digests behind the decryption. Each stage publishes how
    // far it has come and never touches bytes beyond what the stage before it
    // has published. The read count carries its end in its lowest bit.
    std::atomic<std::size_t> read_state{0};
    std::atomic<std::size_t> decrypted{0};
    constexpr std::size_t READ_DONE = 1;
    Md5Context md5;
    md5_init(&md5);
    bool digested = false;
    auto read_then_digest = [&] {
        std::size_t at = 0;
        while (at < wanted) {
            const std::size_t chunk = wanted - at < DATA_SLICE ? wanted - at : DATA_SLICE;
            auto got = static_cast<std::int32_t>(chunk);
            const int complete = file.Read(payload + at, got);
            at += static_cast<std::size_t>(got);
            if (complete == 0) {
                break;
            }
            read_state.store(at << 1, std::memory_order_release);
            read_state.notify_one();
        }
        read_state.store((at << 1) | READ_DONE, std::memory_order_release);
        read_state.notify_one();
        if (data_end > at) {
            return; // the data is not all there: no digest to take
        }
        std::size_t done = CONTAINER_DATA_OFFSET;
        while (done < data_end) {
            std::size_t available = 0;
            while ((available = decrypted.load(std::memory_order_acquire)) <= done) {
                decrypted.wait(available, std::memory_order_acquire);
            }
            const std::size_t upto = available < data_end ? available : data_end;
            md5_update(&md5, payload + done, static_cast<std::uint32_t>(upto - done));
            done = upto;
        }
        md5_final(&md5);
        digested = true;
        secure_wipe_stack(); // the digest's message words
    };
    std::thread worker;
    try {
        worker = std::thread(read_then_digest);
    } catch (const std::system_error&) {
        return one_stage_at_a_time(); // no second thread to be had
    }
    std::size_t at = 0;
    for (;;) {
        std::size_t state = 0;
        while ((state = read_state.load(std::memory_order_acquire)) >> 1 == at && (state & READ_DONE) == 0) {
            read_state.wait(state, std::memory_order_acquire);
        }
        const std::size_t available = state >> 1;
        DecryptRun(payload + at, available - at); // whole blocks; a final part stays
        Progressed(available - at);
        at = available;
        decrypted.store(at, std::memory_order_release);
        decrypted.notify_one();
        if ((state & READ_DONE) != 0) {
            break;
        }
    }
    worker.join();
    if (digested) {
        std::memcpy(digest, md5.buffer, MD5_DIGEST_SIZE);
    }
    secure_wipe(&md5, sizeof md5);
    return at;
}

StoreOutcome CryptManager::OpenContainer(ContainerSource& source, const char* path)
{
    CryptFile& file = source.file;
    source.path = path;
    if (file.Open(path, false) == 0) {
        return StoreOutcome::DecOpenFailed;
    }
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
    {
        ContainerSource source;
        outcome = OpenContainer(source, path);
        if (outcome == StoreOutcome::Ok) {
            outcome = TryLoadAndDecrypt(data, *length, source);
        }
    }
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, path);
    }
    return data;
}

std::uint8_t* CryptManager::LoadAndDecrypt(std::int32_t* length, ContainerSource& source)
{
    std::uint8_t* data = nullptr;
    const StoreOutcome outcome = TryLoadAndDecrypt(data, *length, source);
    if (outcome != StoreOutcome::Ok) {
        Fail(outcome, source.path);
    }
    return data;
}

namespace {

// Reads a stream into a heap block that grows as the bytes come, so that a
// header claiming far more than follows costs no more than what follows.
// Reads no more than wanted bytes; got receives how many came and capacity
// the block's size, one more than the most it can hold. Null when memory
// runs out.
std::uint8_t* read_stream(CryptFile& file, std::size_t wanted, std::size_t& got, std::size_t& capacity,
                          std::atomic<std::uint64_t>* progress)
{
    got = 0;
    capacity = (wanted < DATA_SLICE ? wanted : DATA_SLICE) + 1;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    while (block != nullptr) {
        if (got == capacity - 1) {
            if (got == wanted) {
                break;
            }
            const std::size_t grown = (wanted / 2 < got ? wanted : got * 2) + 1;
            auto* bigger = static_cast<std::uint8_t*>(std::realloc(block, grown)); // ciphertext only
            if (bigger == nullptr) {
                std::free(block);
                return nullptr;
            }
            block = bigger;
            capacity = grown;
        }
        // A slice at a time, so that a meter can follow.
        const std::size_t room = capacity - 1 - got;
        auto count = static_cast<std::int32_t>(room < DATA_SLICE ? room : DATA_SLICE);
        const int complete = file.Read(block + got, count);
        got += static_cast<std::size_t>(count);
        if (progress != nullptr) {
            progress->fetch_add(static_cast<std::size_t>(count), std::memory_order_relaxed);
        }
        if (complete == 0) {
            break;
        }
    }
    return block;
}

} // namespace

StoreOutcome CryptManager::TryLoadAndDecrypt(std::uint8_t*& data, std::int32_t& length, ContainerSource& source)
{
    CryptFile& file = source.file;
    const std::int32_t stored = source.stored;
    const auto n = static_cast<std::size_t>(stored);
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    std::uint8_t* payload = nullptr;
    std::size_t payload_size = 0;
    std::size_t read = 0;
    if (file.Size() >= 0) {
        const std::size_t wanted = container_payload_wanted(stored, file.Size() - CONTAINER_HEADER_SIZE);
        payload_size = wanted + 1;
        payload = static_cast<std::uint8_t*>(std::malloc(payload_size));
        if (payload == nullptr || RenewContext(key, KEY_SIZE) == 0) {
            file.Close();
            wipe_and_free(payload, payload_size);
            return StoreOutcome::DecAllocFailed;
        }
        read = ReadDecryptAndDigest(file, payload, wanted, n, digest);
    } else {
        payload = read_stream(file, static_cast<std::size_t>(container_payload_size(stored)), read, payload_size,
                              progress);
        if (payload == nullptr || RenewContext(key, KEY_SIZE) == 0) {
            file.Close();
            wipe_and_free(payload, payload_size);
            return StoreOutcome::DecAllocFailed;
        }
        container_decrypt_and_digest(context, payload, read, stored, digest);
    }
    file.Close();
    const StoreOutcome outcome =
        file.ReadFailed() ? StoreOutcome::DecReadFailed : container_judge(stored, payload, read, digest);
    secure_wipe(digest, sizeof digest);
    if (outcome != StoreOutcome::Ok) {
        wipe_and_free(payload, payload_size);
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
