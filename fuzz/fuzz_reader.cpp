// Two readers that must agree: the file reader of LoadAndDecrypt, which the
// fuzz build sends onto its second thread from a few kilobytes on, and the
// reader over bytes in memory. Every input is written to a file in memory
// (memfd) and read both ways; outcome and data must be the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "crypto/md5.h"
#include "store/container_reader.h"
#include "store/crypt_manager.h"

namespace {

const char* const PASSWORD = "fuzz";

int memory_file()
{
    static const int fd = memfd_create("sealwright-fuzz", MFD_CLOEXEC);
    return fd;
}

const BlowfishCbcContext& fresh()
{
    static const BlowfishCbcContext* ctx = [] {
        std::uint8_t key[MD5_DIGEST_SIZE];
        md5_digest(key, PASSWORD, 4);
        return bf_cbc_create(key, sizeof key);
    }();
    return *ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const int fd = memory_file();
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    static CryptManager manager;
    static const int keyed = manager.Init(PASSWORD);
    (void)keyed;

    // The header's rules need no key: only a header that passes them costs
    // the file reader its key schedule.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ContainerSource source;
    StoreOutcome from_file = CryptManager::OpenContainer(source, path.c_str());
    std::uint8_t* data = nullptr;
    std::int32_t file_length = -1;
    if (from_file == StoreOutcome::Ok) {
        from_file = manager.TryLoadAndDecrypt(data, file_length, source);
    }

    std::vector<std::uint8_t> copy(bytes, bytes + size);
    std::int32_t bytes_length = -1;
    const StoreOutcome from_bytes = container_open_bytes(fresh(), copy.data(), size, bytes_length);

    if (from_file != from_bytes) {
        std::abort();
    }
    if (from_file == StoreOutcome::Ok) {
        const std::uint8_t* in_memory = copy.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
        if (file_length != bytes_length || data == nullptr ||
            std::memcmp(data, in_memory, static_cast<std::size_t>(file_length)) != 0) {
            std::abort();
        }
    }
    std::free(data);
    return 0;
}
