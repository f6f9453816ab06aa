// CryptManager's key and its block operations, what a commit of a file
// they write ends in, and the one way out of the whole-file operations,
// through the ending the front end sets.
// Every buffer that held plaintext, and the key, is zero-filled before it
// is let go.
#include "store/crypt_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"
#include "store/format/container.h"
#include "store/common/outcome.h"

namespace {

constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

} // namespace


CryptManager::~CryptManager()
{
    wipe_buffer(key, sizeof key);
    bf_cbc_destroy(context);
}

int CryptManager::Init(const char* password)
{
    md5_digest(key, password, static_cast<std::int32_t>(std::strlen(password)));
    keyed = true;
    return 1;
}

void CryptManager::KeyLike(const CryptManager& other)
{
    std::memcpy(key, other.key, sizeof key);
    keyed = other.keyed;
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
    if (length <= 0 || RenewContext(key, sizeof key) == 0) {
        return 0;
    }
    EncryptRun(buffer, static_cast<std::size_t>(length));
    return 1;
}

int CryptManager::Decrypt(std::uint8_t* buffer, std::int32_t length)
{
    if (length <= 0 || RenewContext(key, sizeof key) == 0) {
        return 0;
    }
    DecryptRun(buffer, static_cast<std::size_t>(length));
    return 1;
}

StoreOutcome CryptManager::Commit(CryptFile& file, StoreOutcome refused, StoreOutcome failed)
{
    if (file.Commit() != 0) {
        return StoreOutcome::Ok;
    }
    switch (file.CommitConflict()) {
    case CryptFile::Conflict::None:
        break;
    case CryptFile::Conflict::Replaced:
        return StoreOutcome::TargetReplaced;
    case CryptFile::Conflict::Changed:
        return StoreOutcome::TargetChanged;
    case CryptFile::Conflict::Refused:
        return refused;
    case CryptFile::Conflict::LockFileStays:
        return StoreOutcome::LockFileStays;
    }
    return failed;
}

void CryptManager::Fail(StoreOutcome outcome, const char* path, int error)
{
    // The process ends here: the key and the cipher context go first.
    secure_wipe(key, sizeof key);
    bf_cbc_destroy(context);
    context = nullptr;
    store_failed(outcome, path, error);
}

namespace {

std::atomic<StoreFailure> failure{nullptr};

} // namespace

void set_store_failure(StoreFailure ending)
{
    failure.store(ending, std::memory_order_release);
}

void store_failed(StoreOutcome outcome, const char* path, int error)
{
    if (const StoreFailure ending = failure.load(std::memory_order_acquire); ending != nullptr) {
        ending(outcome, path, error);
    }
    std::abort(); // no front end said how to end
}
