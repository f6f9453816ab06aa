/*
 * Judges a container in stages: the header against the file's size, then the payload, decrypted in
 * place, by the digest of its data. container_open_bytes runs the stages in that order on a whole
 * file. The later stages do arithmetic on the stored length without checking it, so
 * container_check_header must have accepted it first.
 */
#include "store/format/container_reader.h"

#include "crypto/wipe.h"
#include "store/format/data_digest.h"

StoreOutcome container_check_header(const std::uint8_t header[CONTAINER_HEADER_SIZE], std::int32_t got,
                                    std::int64_t size, std::int32_t& stored)
{
    // The count is tested first, so a short header is not parsed, and stored is judged only once
    // the magic has matched.
    const bool magic = got == CONTAINER_HEADER_SIZE && container_read_header(header, stored);
    const std::int64_t available = size - CONTAINER_HEADER_SIZE;
    if (!magic || stored < 0 || stored > CONTAINER_MAX_DATA_LENGTH) {
        return StoreOutcome::DecNotContainer;
    }
    // Only prefix, digest and data must fit, not the padding: with stored 5, 29 bytes are needed,
    // so a 36-byte file is cut short and a 37-byte one passes.
    if (size >= 0 && (available <= 0 || std::int64_t{stored} + CONTAINER_DATA_OFFSET > available)) {
        return StoreOutcome::DecCutShort; // a header that claims more than the file holds
    }
    return StoreOutcome::Ok;
}

std::size_t container_payload_wanted(std::int32_t stored, std::int64_t available)
{
    // Bytes past the payload that the stored length implies are never
    // examined, so they are not read either.
    const std::int64_t needed = container_payload_size(stored);
    // For stored 5 the payload is 32 bytes: 100 available gives 32, 30 gives 30. A negative
    // available would turn into a huge size in the cast.
    return static_cast<std::size_t>(available < needed ? available : needed);
}

void container_decrypt_and_digest(BlowfishCbcContext* ctx, std::uint8_t* payload, std::size_t size,
                                  std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    bf_cbc_decrypt_buffer(ctx, payload, size / CONTAINER_BLOCK_SIZE); // a final part of 1 to 7 bytes stays
    // Otherwise digest is left unwritten; container_judge makes the same comparison and returns
    // before looking at it.
    if (CONTAINER_DATA_OFFSET + static_cast<std::size_t>(stored) <= size) {
        DataDigest::Of(payload + CONTAINER_DATA_OFFSET, stored, digest);
    }
}

StoreOutcome container_judge(std::int32_t stored, const std::uint8_t* payload, std::size_t size,
                             const std::uint8_t digest[MD5_DIGEST_SIZE])
{
    if (size == 0 || static_cast<std::size_t>(stored) + CONTAINER_DATA_OFFSET > size) {
        return StoreOutcome::DecCutShort; // fewer bytes came than the header claims
    }
    if (!constant_time_equal(digest, payload + CONTAINER_DIGEST_OFFSET, MD5_DIGEST_SIZE)) {
        return StoreOutcome::InvalidPassword;
    }
    return StoreOutcome::Ok;
}

StoreOutcome container_verdict(std::int32_t stored, const std::uint8_t* head, std::size_t size,
                               const std::uint8_t digest[MD5_DIGEST_SIZE], std::uint8_t padding)
{
    const StoreOutcome outcome = container_judge(stored, head, size, digest);
    return outcome == StoreOutcome::InvalidPassword ? container_padding_hint(stored, size, padding) : outcome;
}

StoreOutcome container_padding_hint(std::int32_t stored, std::size_t size, std::uint8_t padding)
{
    const auto padded_from = static_cast<std::size_t>(stored) + CONTAINER_DATA_OFFSET;
    const auto encrypted = static_cast<std::size_t>(container_encrypted_size(stored));
    // Stored 5 ends at 29 of 32 encrypted bytes, leaving three of padding; stored 8 ends at 32 and
    // leaves none.
    if (encrypted == padded_from || size < encrypted) {
        return StoreOutcome::InvalidPassword;
    }
    // Only likely: with stored 7 there is a single padding byte, which a wrong key turns to zero
    // about once in 256 times.
    return padding == 0 ? StoreOutcome::DamageLikely : StoreOutcome::WrongPasswordLikely;
}

StoreOutcome container_open_bytes(const BlowfishCbcContext& fresh, std::uint8_t* bytes, std::size_t size,
                                  std::int32_t& length)
{
    const auto got = static_cast<std::int32_t>(size < CONTAINER_HEADER_SIZE ? size : CONTAINER_HEADER_SIZE);
    std::int32_t stored = 0;
    StoreOutcome outcome = container_check_header(bytes, got, static_cast<std::int64_t>(size), stored);
    if (outcome != StoreOutcome::Ok) {
        return outcome;
    }
    std::uint8_t* payload = bytes + CONTAINER_HEADER_SIZE;
    const std::size_t wanted =
        container_payload_wanted(stored, static_cast<std::int64_t>(size) - CONTAINER_HEADER_SIZE);
    BlowfishCbcContext ctx = fresh;
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    // This overwrites the ciphertext, so trying another key after a mismatch takes a new copy of
    // the container.
    container_decrypt_and_digest(&ctx, payload, wanted, stored, digest);
    outcome = container_judge(stored, payload, wanted, digest);
    secure_wipe(&ctx, sizeof ctx);
    secure_wipe(digest, sizeof digest);
    if (outcome == StoreOutcome::Ok) {
        length = stored;
    }
    return outcome;
}
