// CryptFile: opening for reading, reading and writing, the same on every
// system. Opening for writing, committing and closing are in
// crypt_file_posix.cpp and crypt_file_windows.cpp.
#include "store/crypt_file.h"

#if defined(__linux__)
#include <fcntl.h>
#endif
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// The size of an open file; false when it cannot be measured.
bool measure(std::FILE* f, std::int64_t& size)
{
#if defined(_WIN32)
    if (_fseeki64(f, 0, SEEK_END) != 0) {
        return false;
    }
    size = _ftelli64(f);
    return size >= 0 && _fseeki64(f, 0, SEEK_SET) == 0;
#else
    // A directory opens here but cannot be read.
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) || fseeko(f, 0, SEEK_END) != 0) {
        return false;
    }
    size = ftello(f);
    return size >= 0 && fseeko(f, 0, SEEK_SET) == 0;
#endif
}

} // namespace

CryptFile::~CryptFile()
{
    Close();
}

int CryptFile::Open(const char* path, bool forWrite)
{
    if (forWrite) {
        return OpenForWriting(path);
    }
    handle = std::fopen(path, "rb");
    if (handle == nullptr) {
        return 0;
    }
    if (!measure(handle, size)) {
        Close();
        return 0;
    }
    return 1;
}

int CryptFile::Read(void* buffer, std::int32_t& count)
{
    const auto want = static_cast<std::size_t>(count);
    const std::size_t got = handle != nullptr ? std::fread(buffer, 1, want, handle) : 0;
    count = static_cast<std::int32_t>(got);
    return got == want ? 1 : 0;
}

int CryptFile::Write(const void* buffer, std::int32_t count)
{
    const auto want = static_cast<std::size_t>(count);
    if (handle == nullptr || std::fwrite(buffer, 1, want, handle) != want) {
        return 0;
    }
#if defined(__linux__)
    // Start the disk on what is written so far, so that the sync in Commit
    // waits for the last stretch only.
    constexpr std::int64_t WRITEBACK_STEP = std::int64_t{8} << 20;
    written += count;
    if (!temp.empty() && written - flushed >= WRITEBACK_STEP && std::fflush(handle) == 0) {
        sync_file_range(fileno(handle), flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
        flushed = written;
    }
#endif
    return 1;
}

