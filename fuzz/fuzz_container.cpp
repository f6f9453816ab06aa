// The container reader on arbitrary file bytes with a fixed password. Every
// input must end in one of three ways: the data, "Not a container" or
// "Invalid Password"; the sanitizers catch any access outside the buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "store/crypt_manager.h"

namespace {

const std::string& scratch_path()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/sealwright-fuzz-" + std::to_string(getpid()) + ".bf";
    }();
    return path;
}

} // namespace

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
    ContainerSource source;
    StoreOutcome outcome = CryptManager::OpenContainer(source, path.c_str());
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    if (outcome == StoreOutcome::Ok) {
        outcome = manager.TryLoadAndDecrypt(data, length, source);
    }
    switch (outcome) {
    case StoreOutcome::Ok:
        if (data == nullptr || length < 0 || static_cast<std::size_t>(length) + 40 > size + 8 || data[length] != 0) {
            std::abort();
        }
        std::free(data);
        break;
    case StoreOutcome::DecNotContainer:
    case StoreOutcome::InvalidPassword:
        if (data != nullptr) {
            std::abort();
        }
        break;
    default:
        std::abort(); // no other outcome for a file that exists and can be read
    }
    return 0;
}
