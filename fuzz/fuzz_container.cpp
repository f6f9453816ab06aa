// The container reader on arbitrary bytes under one key, scheduled once per
// process. Every input must end in one of three ways, the data, "Not a
// container" or "Invalid Password", without a read or write outside its
// buffers (the sanitizers watch).
//
// Random changes to a container almost always end at the digest, so three
// mutations in four are structure-aware: the input is decoded as a container
// under the key, what it holds is changed (the data, the stored length, the
// prefix, the trailer, whole blocks) and it is sealed again with a valid
// digest. The target counts how its inputs end and says so at exit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "fuzz/container_mutator.h"
#include "fuzz/fuzz_key.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"

namespace {

struct Counts {
    unsigned long long inputs = 0;
    unsigned long long data = 0;
    unsigned long long not_container = 0;
    unsigned long long invalid_password = 0;
} counts;

void report()
{
    if (counts.inputs > 0) {
        std::fprintf(stderr, "fuzz_container: %llu inputs: %llu reached the data (%.0f %%), %llu not a container, %llu invalid password\n",
                     counts.inputs, counts.data, 100.0 * static_cast<double>(counts.data) / static_cast<double>(counts.inputs),
                     counts.not_container, counts.invalid_password);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fresh();
    std::atexit(report);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* bytes, std::size_t size, std::size_t max_size,
                                               unsigned int seed)
{
    return mutate_container(bytes, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    ++counts.inputs;
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    std::int32_t length = -1;
    switch (container_open_bytes(fresh(), copy.data(), size, length)) {
    case StoreOutcome::Ok:
        ++counts.data;
        // The data lies inside the input, where the format puts it.
        if (length < 0 || static_cast<std::size_t>(length) + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET > size) {
            std::abort();
        }
        break;
    case StoreOutcome::DecNotContainer:
    case StoreOutcome::DecCutShort:
        ++counts.not_container;
        break;
    case StoreOutcome::InvalidPassword:
        ++counts.invalid_password;
        break;
    default:
        std::abort(); // no other outcome for bytes in memory
    }
    return 0;
}
