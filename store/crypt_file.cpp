// CryptFile: what reading and writing share on every system. Opening,
// committing and closing are in crypt_file_posix.cpp and
// crypt_file_windows.cpp.
#include "store/crypt_file.h"

#if defined(__linux__)
#include <fcntl.h>
#endif

CryptFile::~CryptFile()
{
    Close();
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

