// The reader's rules on a container in memory, apart from any file: what
// every reading of a container (dec, check, rekey, LoadAndDecrypt) applies
// to what it reads, and what the fuzz targets apply to their inputs directly.
//
//   1. the file begins with the magic and holds a whole header;
//   2. the stored length is 0 to CONTAINER_MAX_DATA_LENGTH;
//   3. the payload (every byte after the header, as far as the stored length
//      needs) is not empty, and holds the prefix, the digest and the data;
//   4. the MD5 of the data, after the payload's whole blocks are decrypted as
//      one chain, equals the stored digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/format/container.h"
#include "store/common/outcome.h"

// Rules 1 and 2 on the first got bytes of header (got is 8 unless the file
// was shorter), and rule 3 where the file's size is known (size >= 0; -1 for
// a stream, whose size is known only once it has been read). Needs no key.
// A file whose header is right but that holds less than it claims is
// DecCutShort; anything else that breaks the rules is DecNotContainer.
StoreOutcome container_check_header(const std::uint8_t header[CONTAINER_HEADER_SIZE], std::int32_t got,
                                    std::int64_t size, std::int32_t& stored);

// How many payload bytes a reader takes from a file with available bytes
// after its header: no more than the stored length needs.
std::size_t container_payload_wanted(std::int32_t stored, std::int64_t available);

// Decrypts the whole blocks of payload[0..size) in place, continuing the
// chain of ctx, and writes the MD5 of the data to digest when it is all there.
void container_decrypt_and_digest(BlowfishCbcContext* ctx, std::uint8_t* payload, std::size_t size,
                                  std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE]);

// Rules 3 and 4 once size bytes of payload are read and decrypted, and
// digest holds the MD5 of the data (where the data is all there); payload
// need hold only its first CONTAINER_DATA_OFFSET bytes. Fewer bytes than the
// header claims are DecCutShort.
StoreOutcome container_judge(std::int32_t stored, const std::uint8_t* payload, std::size_t size,
                             const std::uint8_t digest[MD5_DIGEST_SIZE]);

// What more a digest mismatch can say from the OR of the decrypted bytes
// that pad the last block (zeros under the right key): WrongPasswordLikely
// when the padding is not zeros, DamageLikely when it is (the damage then
// lies elsewhere), and InvalidPassword when the length leaves no padding (a
// multiple of 8) or the padding was not read.
StoreOutcome container_padding_hint(std::int32_t stored, std::size_t size, std::uint8_t padding);
// The verdict on a payload of size bytes read and decrypted, given once for
// every route of dec: rules 3 and 4 (container_judge) on head, its first
// CONTAINER_DATA_OFFSET bytes, and the digest of its data, and on a
// mismatch what the padding's OR says.
StoreOutcome container_verdict(std::int32_t stored, const std::uint8_t* head, std::size_t size,
                               const std::uint8_t digest[MD5_DIGEST_SIZE], std::uint8_t padding);

// All four rules on a whole container file of size bytes, decrypted in
// place through a copy of fresh (a keyed context that has not run yet, so
// that one key schedule serves any number of containers). On Ok the data is
// the length bytes at bytes + 8 + 24; on any other outcome nothing is said.
StoreOutcome container_open_bytes(const BlowfishCbcContext& fresh, std::uint8_t* bytes, std::size_t size,
                                  std::int32_t& length);
