// The structure-aware mutation of the container targets (fuzz_container and
// fuzz_reader): three mutations in four decode the input as a container
// under the fuzzers' key, change what it holds (the data, the stored
// length, the prefix, the trailer, whole blocks) and seal it again with a
// valid digest, since random changes to a container almost always end at
// the digest; the rest are libFuzzer's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "fuzz/fuzz_key.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// A container of data under the fuzzer's key: the header states stored, the
// digest covers the first stored bytes of the data (zeros beyond it).
inline std::vector<std::uint8_t> seal(const std::uint8_t prefix[CONTAINER_RANDOM_SIZE], const std::vector<std::uint8_t>& data,
                               std::int32_t stored)
{
    const auto n = static_cast<std::int32_t>(data.size());
    std::vector<std::uint8_t> file(static_cast<std::size_t>(container_file_size(n)), 0);
    container_write_header(file.data(), stored);
    std::uint8_t* inner = file.data() + CONTAINER_HEADER_SIZE;
    std::memcpy(inner, prefix, CONTAINER_RANDOM_SIZE);
    std::vector<std::uint8_t> covered(data);
    covered.resize(stored > 0 ? static_cast<std::size_t>(stored) : 0, 0);
    md5_digest(inner + CONTAINER_DIGEST_OFFSET, covered.data(), static_cast<std::int32_t>(covered.size()));
    std::copy(data.begin(), data.end(), inner + CONTAINER_DATA_OFFSET);
    BlowfishCbcContext ctx = fresh();
    bf_cbc_encrypt_buffer(&ctx, inner, static_cast<std::size_t>(container_encrypted_size(n)) / CONTAINER_BLOCK_SIZE);
    return file;
}

// What LLVMFuzzerCustomMutator gives, in each target that takes it.
inline std::size_t mutate_container(std::uint8_t* bytes, std::size_t size, std::size_t max_size, unsigned int seed)
{
    std::minstd_rand random(seed);
    if (random() % 4 == 0 || max_size < 64) {
        return LLVMFuzzerMutate(bytes, size, max_size);
    }
    // What the input holds, read as a container; anything else is taken as data.
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    std::int32_t length = 0;
    std::uint8_t prefix[CONTAINER_RANDOM_SIZE] = {};
    std::vector<std::uint8_t> data;
    if (container_open_bytes(fresh(), copy.data(), size, length) == StoreOutcome::Ok) {
        std::memcpy(prefix, copy.data() + CONTAINER_HEADER_SIZE, sizeof prefix);
        const std::uint8_t* at = copy.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
        data.assign(at, at + length);
    } else {
        data.assign(bytes, bytes + size);
    }
    const std::size_t room = max_size - 48; // header, prefix, digest, padding and trailer
    data.resize(std::min(data.size(), room));
    auto stored = static_cast<std::int32_t>(data.size());
    // Mostly changes that keep the container valid, so that the paths after
    // the digest are explored; the rest break it in the ways that matter.
    enum { Data, Boundary, Prefix, Length, Trailer, Blocks };
    static const int WEIGHTS[] = {Data, Data, Data, Data, Boundary, Boundary, Prefix, Length, Trailer, Blocks};
    const auto what = WEIGHTS[random() % std::size(WEIGHTS)];
    switch (what) {
    case Data: {
        const std::size_t n = data.size();
        data.resize(room);
        data.resize(LLVMFuzzerMutate(data.data(), n, room));
        stored = static_cast<std::int32_t>(data.size());
        break;
    }
    case Length: {
        const std::int32_t shifts[] = {-9, -8, -1, 1, 7, 8, 9, -stored};
        stored += shifts[random() % std::size(shifts)];
        break;
    }
    case Prefix:
        for (auto& b : prefix) {
            b = static_cast<std::uint8_t>(random());
        }
        break;
    case Boundary: {
        const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65};
        data.resize(std::min(lengths[random() % std::size(lengths)], room));
        stored = static_cast<std::int32_t>(data.size());
        break;
    }
    default:
        break;
    }
    std::vector<std::uint8_t> file = seal(prefix, data, stored);
    if (what == Trailer) {
        // Cut into the trailer or past it, or give it bytes that are not zero.
        if (random() % 2 == 0 && file.size() > CONTAINER_HEADER_SIZE) {
            file.resize(file.size() - 1 - random() % std::min<std::size_t>(file.size() - CONTAINER_HEADER_SIZE, 9));
        } else {
            for (int i = 0, extra = static_cast<int>(random() % 9); i < extra; ++i) {
                file.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    } else if (what == Blocks && file.size() >= CONTAINER_HEADER_SIZE + 2 * CONTAINER_BLOCK_SIZE) {
        // Drop or repeat one whole block of ciphertext.
        const std::size_t blocks = (file.size() - CONTAINER_HEADER_SIZE) / CONTAINER_BLOCK_SIZE;
        const auto at = file.begin() + static_cast<std::ptrdiff_t>(CONTAINER_HEADER_SIZE +
                                                                     (random() % blocks) * CONTAINER_BLOCK_SIZE);
        if (random() % 2 == 0) {
            file.erase(at, at + CONTAINER_BLOCK_SIZE);
        } else {
            const std::vector<std::uint8_t> block(at, at + CONTAINER_BLOCK_SIZE);
            file.insert(at, block.begin(), block.end());
        }
    }
    if (file.size() > max_size) {
        return LLVMFuzzerMutate(bytes, size, max_size);
    }
    std::copy(file.begin(), file.end(), bytes);
    return file.size();
}
