// Reading a container's payload from a file into memory, decrypted and
// digested as it comes: the route of a container held in memory (dec and
// rekey within the budget, and LoadAndDecrypt), and what the
// differential fuzz target holds to the reader over bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/common/work_units.h"
#include "store/files/crypt_file.h"

// Reads up to wanted bytes of file into payload and decrypts and digests
// them as container_decrypt_and_digest does, the chain starting from
// context's. Returns how many bytes came. A large payload is decrypted in
// slices on several threads while it is read, and digested in order
// behind them; progress, when not null, receives the bytes decrypted.
std::size_t read_decrypt_and_digest(CryptFile& file, BlowfishCbcContext* context, std::uint8_t* payload,
                                    std::size_t wanted, std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE],
                                    std::atomic<std::uint64_t>* progress);
// The same on size bytes of payload held already (a payload that came
// through a pipe into a block that grew as it came).
void decrypt_and_digest_held(BlowfishCbcContext* context, std::uint8_t* payload, std::size_t size,
                             std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE]);

// The decrypting workers beside the reading thread and the digesting one: a
// core for each thread; on two cores one still pays, since reading and
// decrypting then overlap. Never more than the slices the reading thread
// leaves to them (it takes one too), nor than most.
std::size_t decrypters_for(std::size_t slices, std::size_t most = MOST_DECRYPTERS);
