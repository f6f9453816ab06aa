// The container reader on arbitrary file bytes with a fixed password. Every
// input must end in one of three ways: the data, "Not a container" or
// "Invalid Password"; the sanitizers catch any access outside the buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "cli/fatal.h"
#include "store/crypt_manager.h"

namespace {

// The reader ends the process through these; here they unwind to the
// target instead, so that each input's outcome can be judged.
struct Ended {
    Outcome outcome;
};

const std::string& scratch_path()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/sealwright-fuzz-" + std::to_string(getpid()) + ".bf";
    }();
    return path;
}

} // namespace

std::int32_t outcome_status(Outcome)
{
    return 0;
}

void fatal_error(const char*, std::int32_t)
{
    std::abort(); // the reader reports through fatal_outcome only
}

void fatal_outcome(Outcome outcome, const char*)
{
    throw Ended{outcome};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Registered after the path exists, so it runs before the path is destroyed.
    scratch_path();
    std::atexit([] { std::remove(scratch_path().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string& path = scratch_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes, 1, size, f) != size || std::fclose(f) != 0) {
        std::abort();
    }
    CryptManager manager;
    manager.Init("fuzz");
    try {
        std::int32_t length = -1;
        std::uint8_t* data = manager.LoadAndDecrypt(&length, path.c_str());
        if (data == nullptr || length < 0 || static_cast<std::size_t>(length) + 40 > size + 8 || data[length] != 0) {
            std::abort();
        }
        std::free(data);
    } catch (const Ended& e) {
        if (e.outcome != Outcome::DecNotContainer && e.outcome != Outcome::InvalidPassword) {
            std::abort();
        }
    }
    return 0;
}
