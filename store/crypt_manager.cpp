// The store's whole-file operations. Every buffer that held plaintext, and
// the key, is zero-filled before it is let go.
#include "store/crypt_manager.h"

#include <cstdlib>
#include <cstring>

#include "cli/fatal.h"
#include "crypto/wipe.h"
#include "store/container.h"
#include "store/crypt_file.h"
#include "store/os_random.h"
#include "store/wipe.h"

namespace {

constexpr std::uint32_t KEY_SIZE = MD5_DIGEST_SIZE;
constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

void put_le32(std::uint8_t* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t get_le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}

// Zero-fills and releases a buffer of n bytes.
void wipe_and_free(std::uint8_t* buffer, std::size_t n)
{
    secure_wipe(buffer, n);
    std::free(buffer);
}

} // namespace

void wipe_buffer(void* buffer, std::uint32_t length)
{
    secure_wipe(buffer, length);
}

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

int CryptManager::Encrypt(std::uint8_t* buffer, std::int32_t length)
{
    if (length <= 0 || RenewContext(key, KEY_SIZE) == 0) {
        return 0;
    }
    const auto total = static_cast<std::size_t>(length);
    // Leading whole blocks, then a final chunk of 1 to 8 bytes.
    const std::size_t leading = (total - 1) / BLOCK;
    std::uint8_t block[BLOCK];
    for (std::size_t i = 0; i < leading; ++i) {
        std::memcpy(block, buffer + i * BLOCK, BLOCK);
        EncryptBlock(buffer + i * BLOCK, block, static_cast<std::int32_t>(BLOCK));
    }
    const std::size_t last = total - leading * BLOCK;
    std::memcpy(block, buffer + leading * BLOCK, last);
    EncryptBlock(buffer + leading * BLOCK, block, static_cast<std::int32_t>(last));
    secure_wipe(block, sizeof block);
    return 1;
}

int CryptManager::Decrypt(std::uint8_t* buffer, std::int32_t length)
{
    if (length <= 0 || RenewContext(key, KEY_SIZE) == 0) {
        return 0;
    }
    bf_cbc_decrypt_buffer(context, buffer, static_cast<std::size_t>(length) / BLOCK);
    return 1;
}

int CryptManager::EncryptAndStore(const std::uint8_t* data, std::int32_t length, const char* path)
{
    if (length < 0 || length > CONTAINER_MAX_DATA_LENGTH) {
        fatal_outcome(Outcome::EncAllocFailed);
    }
    const auto work_size = static_cast<std::size_t>(container_payload_size(length));
    auto* work = static_cast<std::uint8_t*>(std::malloc(work_size));
    if (work == nullptr) {
        fatal_outcome(Outcome::EncAllocFailed);
    }

    const auto n = static_cast<std::size_t>(length);
    if (os_random_bytes(work, CONTAINER_RANDOM_SIZE) == 0) {
        wipe_and_free(work, work_size);
        fatal_outcome(Outcome::EncEncryptFailed);
    }
    md5_digest(work + CONTAINER_DIGEST_OFFSET, data, length);
    if (n > 0) {
        std::memcpy(work + CONTAINER_DATA_OFFSET, data, n);
    }
    std::memset(work + CONTAINER_DATA_OFFSET + n, 0, work_size - CONTAINER_DATA_OFFSET - n);

    if (Encrypt(work, length + CONTAINER_DATA_OFFSET) == 0) {
        wipe_and_free(work, work_size);
        fatal_outcome(Outcome::EncEncryptFailed);
    }

    CryptFile file;
    if (file.Open(path, true) == 0) {
        wipe_and_free(work, work_size);
        fatal_outcome(Outcome::EncOpenFailed, path);
    }
    std::uint8_t length_bytes[4];
    put_le32(length_bytes, length);
    const bool written = file.Write(CONTAINER_MAGIC, CONTAINER_MAGIC_SIZE) != 0 &&
                         file.Write(length_bytes, sizeof length_bytes) != 0 &&
                         file.Write(work, static_cast<std::int32_t>(work_size)) != 0;
    wipe_and_free(work, work_size);
    if (!written || file.Commit() == 0) {
        file.Close(); // removes the temporary file before the process ends
        fatal_outcome(Outcome::EncWriteFailed);
    }
    return 1;
}

std::uint8_t* CryptManager::LoadAndDecrypt(std::int32_t* length, const char* path)
{
    CryptFile file;
    if (file.Open(path, false) == 0) {
        fatal_outcome(Outcome::DecOpenFailed, path);
    }
    std::uint8_t header[CONTAINER_HEADER_SIZE];
    std::int32_t got = CONTAINER_HEADER_SIZE;
    if (file.Read(header, got) == 0 || std::memcmp(header, CONTAINER_MAGIC, CONTAINER_MAGIC_SIZE) != 0) {
        file.Close();
        fatal_outcome(Outcome::DecNotContainer, path);
    }
    const std::int32_t stored = get_le32(header + CONTAINER_MAGIC_SIZE);
    const std::int64_t available = file.Size() - CONTAINER_HEADER_SIZE;
    if (available <= 0 || stored < 0 || stored > CONTAINER_MAX_DATA_LENGTH) {
        file.Close();
        fatal_outcome(Outcome::DecNotContainer, path);
    }
    // Bytes past the payload that the stored length implies are never
    // examined, so they are not read either.
    const std::int32_t wanted = available < container_payload_size(stored)
                                    ? static_cast<std::int32_t>(available)
                                    : container_payload_size(stored);
    const auto payload_size = static_cast<std::size_t>(wanted) + 1;
    auto* payload = static_cast<std::uint8_t*>(std::malloc(payload_size));
    if (payload == nullptr) {
        file.Close();
        fatal_outcome(Outcome::DecAllocFailed);
    }
    std::int32_t read = wanted;
    file.Read(payload, read);
    file.Close();

    if (read == 0 || stored > read - CONTAINER_DATA_OFFSET) {
        wipe_and_free(payload, payload_size);
        fatal_outcome(Outcome::DecNotContainer, path);
    }
    if (Decrypt(payload, read) == 0) {
        wipe_and_free(payload, payload_size);
        fatal_outcome(Outcome::DecAllocFailed);
    }
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(digest, payload + CONTAINER_DATA_OFFSET, stored);
    if (!constant_time_equal(digest, payload + CONTAINER_DIGEST_OFFSET, MD5_DIGEST_SIZE)) {
        wipe_and_free(payload, payload_size);
        fatal_outcome(Outcome::InvalidPassword);
    }

    *length = stored;
    const auto n = static_cast<std::size_t>(stored);
    auto* result = static_cast<std::uint8_t*>(std::malloc(n + 1));
    if (result == nullptr) {
        wipe_and_free(payload, payload_size);
        fatal_outcome(Outcome::DecAllocFailed);
    }
    if (n > 0) {
        std::memcpy(result, payload + CONTAINER_DATA_OFFSET, n);
    }
    result[n] = 0;
    wipe_and_free(payload, payload_size);
    return result;
}
