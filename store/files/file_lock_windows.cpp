// The locks on Windows: LockFileEx on the two bytes of file_lock.h, held
// through the handle of a C runtime descriptor and gone when it closes.
#include "store/files/file_lock.h"

#include <windows.h>

#include <cerrno>

#include "store/files/windows_handles.h"
#include "system/wide_text.h"

namespace {

// The gate's offset, 2^62, far beyond the largest container, in the high
// half of an OVERLAPPED's offset; the file's byte follows it.
constexpr DWORD GATE_HIGH = DWORD{1} << 30;
constexpr DWORD GATE_LOW = 0;
constexpr DWORD FILE_BYTE_LOW = 1;

// Waits for the lock (exclusive, or shared) of length bytes from low.
bool set_lock(HANDLE h, bool exclusive, DWORD low, DWORD length = 1)
{
    OVERLAPPED at{};
    at.Offset = low;
    at.OffsetHigh = GATE_HIGH;
    return LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, length, 0, &at) != 0;
}

void clear_lock(HANDLE h, DWORD low, DWORD length = 1)
{
    OVERLAPPED at{};
    at.Offset = low;
    at.OffsetHigh = GATE_HIGH;
    UnlockFileEx(h, 0, length, 0, &at);
}

// What a refused lock says: no locks where the file system keeps none.
LockTaken refused()
{
    const DWORD why = GetLastError();
    if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION || why == ERROR_INVALID_PARAMETER) {
        return LockTaken::None;
    }
    errno = EIO;
    return LockTaken::Failed;
}

} // namespace

LockTaken lock_for_reading(int fd)
{
    const HANDLE h = os_handle(fd);
    if (!set_lock(h, false, GATE_LOW)) {
        return refused();
    }
    const bool shared = set_lock(h, false, FILE_BYTE_LOW);
    const LockTaken taken = shared ? LockTaken::Held : refused();
    clear_lock(h, GATE_LOW);
    return taken;
}

LockTaken lock_for_writing(int fd)
{
    // The gate is kept until the turn ends: no reader comes in behind.
    const HANDLE h = os_handle(fd);
    if (!set_lock(h, true, GATE_LOW)) {
        return refused();
    }
    if (!set_lock(h, true, FILE_BYTE_LOW)) {
        const LockTaken taken = refused();
        clear_lock(h, GATE_LOW);
        return taken;
    }
    return LockTaken::Held;
}

void unlock_file(int fd)
{
    // Each lock is let go as it was taken, a byte at a time.
    const HANDLE h = os_handle(fd);
    clear_lock(h, FILE_BYTE_LOW);
    clear_lock(h, GATE_LOW);
}

bool make_lock_file(const std::string& path)
{
    const HANDLE h = CreateFileW(wide_text(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        errno = why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS ? EEXIST : EIO;
        return false;
    }
    CloseHandle(h);
    return true;
}

void remove_lock_file(const std::string& path)
{
    DeleteFileW(wide_text(path).c_str());
}
