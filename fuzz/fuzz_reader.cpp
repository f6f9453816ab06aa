// Two readers that must agree, under one key scheduled once: the file reader
// of LoadAndDecrypt (its header check, then the first pass into a block,
// which the fuzz build shares out among its worker threads in slices of 128
// bytes from 256 bytes of data on), and the reader over bytes in memory. Every
// input is written to a file in memory (memfd) and read both ways; outcome
// and data must be the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "crypto/md5.h"
#include "fuzz/fuzz_key.h"
#include "store/format/container_reader.h"
#include "store/crypt_manager.h"
#include "store/open/container_passes.h"

namespace {

int memory_file()
{
    static const int fd = memfd_create("sealwright-fuzz", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const int fd = memory_file();
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ContainerSource source;
    StoreOutcome from_file = CryptManager::OpenContainer(source, path.c_str());
    std::vector<std::uint8_t> payload;
    if (from_file == StoreOutcome::Ok) {
        const std::size_t wanted =
            container_payload_wanted(source.stored, source.file.Size() - CONTAINER_HEADER_SIZE);
        payload.resize(wanted + 1);
        const BlowfishCbcContext ctx = fresh();
        ContainerPasses first(source, wanted, ctx, nullptr, SecondReading::None, nullptr, {payload.data()});
        from_file = first.Verify();
        // The reader over bytes tells a mismatch alone, without what the
        // padding adds to it.
        if (from_file == StoreOutcome::WrongPasswordLikely || from_file == StoreOutcome::DamageLikely) {
            from_file = StoreOutcome::InvalidPassword;
        }
    }

    std::vector<std::uint8_t> copy(bytes, bytes + size);
    std::int32_t bytes_length = -1;
    const StoreOutcome from_bytes = container_open_bytes(fresh(), copy.data(), size, bytes_length);

    if (from_file != from_bytes) {
        std::abort();
    }
    if (from_file == StoreOutcome::Ok) {
        const std::uint8_t* in_memory = copy.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
        if (source.stored != bytes_length ||
            std::memcmp(payload.data() + CONTAINER_DATA_OFFSET, in_memory, static_cast<std::size_t>(bytes_length)) != 0) {
            std::abort();
        }
    }
    return 0;
}
