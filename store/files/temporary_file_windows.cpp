// The temporary file on Windows: a fresh hidden name that the system deletes
// when the handle closes, however the process ends, shared with nobody.
#include "store/files/temporary_file.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "system/os_random.h"
#include "system/wide_text.h"

namespace {

HANDLE handle_of(std::intptr_t file)
{
    return reinterpret_cast<HANDLE>(file);
}

} // namespace

TemporaryFile::~TemporaryFile()
{
    // INVALID_HANDLE_VALUE is -1 too, so a failed or missing Create leaves nothing to close.
    if (file != -1) {
        CloseHandle(handle_of(file));
    }
}

bool TemporaryFile::Create(const std::string& where)
{
    directory = where;
    std::wstring dir = wide_text(where.empty() ? std::string(".") : where);
    // "C:\t" gains a separator, while "C:/t/" is kept as it is.
    if (dir.back() != L'\\' && dir.back() != L'/') {
        dir += L'\\';
    }
    std::uint8_t bytes[8];
    if (os_random_bytes(bytes, sizeof bytes) == 0) {
        error = EIO;
        return false;
    }
    std::wstring name = dir + L".sealwright-spill-";
    for (const std::uint8_t b : bytes) {
        name += L"0123456789abcdef"[b >> 4];
        name += L"0123456789abcdef"[b & 15];
    }
    // CREATE_NEW fails on a name already taken instead of opening that file, and share mode 0
    // refuses other opens while the handle lives.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
        return false;
    }
    file = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool TemporaryFile::Append(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three writes.
        const DWORD chunk = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
        DWORD wrote = 0;
        OVERLAPPED at{};
        // All ones in both halves make each write land at the end, wherever a ReadAt in between
        // left the file pointer.
        at.Offset = 0xFFFFFFFF; // the end of the file
        at.OffsetHigh = 0xFFFFFFFF;
        // A write of zero bytes counts as a failure, or the loop would never end.
        if (WriteFile(handle_of(file), p, chunk, &wrote, &at) == 0 || wrote == 0) {
            error = GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}

long TemporaryFile::ReadAt(void* buffer, std::size_t n, std::uint64_t offset)
{
    // The cap also keeps the count within a 32-bit long; a larger request comes back short.
    const DWORD chunk = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    OVERLAPPED at{};
    // The offset is split in halves: 4 GiB + 5 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle_of(file), buffer, chunk, &got, &at) == 0) {
        // A read that starts at or past the end fails with this code, which becomes the count 0
        // and leaves Error as it was.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = EIO;
        return -1;
    }
    return static_cast<long>(got);
}
