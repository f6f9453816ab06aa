// enc's one pipeline: a source's length and digest, then its data slice by
// slice through the chain into a staged file, put in place once whole and
// confirmed; and the source of data held in memory.
#include "store/crypt_manager.h"

#include <cstring>

#include "crypto/wipe.h"
#include "store/files/crypt_file.h"
#include "store/format/container.h"
#include "store/common/outcome.h"
#include "store/pipeline/arrival_digest.h"
#include "store/seal/seal_source.h"
#include "store/pipeline/slices.h"
#include "store/common/work_units.h"
#include "store/pipeline/write_behind.h"
#include "system/os_random.h"

StoreOutcome CryptManager::OpenTarget(CryptFile& target, const char* path, bool only_containers)
{
    // The container's first bytes: what a file that may be replaced begins with.
    static constexpr FileHead CONTAINER_HEAD{CONTAINER_MAGIC, CONTAINER_MAGIC_SIZE};
    static_assert(CONTAINER_MAGIC_SIZE <= FileHead::MOST);
    if (only_containers) {
        target.ReplaceOnlyBeginningWith(CONTAINER_HEAD);
    }
    if (target.Open(path, true) != 0) {
        return StoreOutcome::Ok;
    }
    return target.RefusedOther() ? StoreOutcome::EncNotContainer : StoreOutcome::EncOpenFailed;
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


StoreOutcome CryptManager::TryEncryptAndStore(const std::uint8_t* data, std::int32_t length, CryptFile& file,
                                              ArrivalDigest* digest)
{
    InMemorySource source(data, length, digest);
    return SealFrom(source, file);
}

StoreOutcome InMemorySource::LengthAndDigest(std::size_t& size, std::uint8_t out[MD5_DIGEST_SIZE])
{
    if (length < 0 || length > CONTAINER_MAX_DATA_LENGTH) {
        if (digest != nullptr) {
            digest->Stop();
        }
        return StoreOutcome::EncAllocFailed;
    }
    // The digest first: it ends any worker still reading the data.
    size = static_cast<std::size_t>(length);
    if (digest == nullptr || !digest->Finish(data, size, out)) {
        DataDigest::Of(data, length, out);
    }
    return StoreOutcome::Ok;
}

bool InMemorySource::Copy(std::uint8_t* to, std::size_t n)
{
    std::memcpy(to, data + at, n);
    at += n;
    return true;
}

StoreOutcome CryptManager::SealFrom(SealSource& source, CryptFile& target)
{
    std::size_t length = 0;
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    StoreOutcome outcome = source.LengthAndDigest(length, digest);
    if (outcome != StoreOutcome::Ok) {
        secure_wipe(digest, sizeof digest);
        target.Close();
        return outcome;
    }
    const DataCopy copy = [&source](std::uint8_t* to, std::size_t n) { return source.Copy(to, n); };
    outcome = SealAndCommit(copy, static_cast<std::int32_t>(length), digest, target, [&source] { return source.TookWhatWasDigested(); });
    secure_wipe(digest, sizeof digest);
    return source.FinalOutcome(outcome);
}

StoreOutcome CryptManager::SealAndCommit(const DataCopy& data, std::int32_t length,
                                         const std::uint8_t digest[MD5_DIGEST_SIZE], CryptFile& file,
                                         const std::function<bool()>& verified)
{
    std::uint8_t prefix[CONTAINER_DATA_OFFSET];
    std::memcpy(prefix + CONTAINER_DIGEST_OFFSET, digest, MD5_DIGEST_SIZE);
    StoreOutcome outcome = WriteContainer(data, length, prefix, file);
    secure_wipe(prefix, sizeof prefix);
    if (outcome == StoreOutcome::Ok && !verified()) {
        outcome = StoreOutcome::EncInputChanged;
    }
    if (outcome == StoreOutcome::Ok) {
        outcome = Commit(file, StoreOutcome::EncNotContainer, StoreOutcome::EncWriteFailed);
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
    if (os_random_bytes(prefix, CONTAINER_RANDOM_SIZE) == 0 || RenewContext(key, sizeof key) == 0) {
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
