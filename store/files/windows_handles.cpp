/*
 * Reads a file's identity, size and write time through an open handle, and opens, marks or
 * compares a file by handle. path_state opens a path just long enough for handle_state to fill the
 * same FileState, so a state taken by path can be compared with one taken by handle. A handle
 * passed in stays open and remains the caller's to close.
 */
#include "store/files/windows_handles.h"

#include <io.h>

#include <cstring>


bool set_delete_on_close(HANDLE h, bool remove)
{
    // The mark can be taken back by a later call with remove false; the handle needs DELETE
    // access.
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

HANDLE os_handle(int fd)
{
    // The descriptor still owns this handle: close the descriptor, not the handle.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool handle_state(HANDLE h, FileState& state)
{
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Both queries come before the first assignment, so a failure leaves state as it was.
    if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0 ||
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    // The times come in units of 100 ns.
    constexpr std::int64_t UNIT = 100;
    state.exists = true;
    state.device = info.dwVolumeSerialNumber;
    state.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    state.modified = basic.LastWriteTime.QuadPart * UNIT;
    return true;
}

bool path_state(const std::wstring& path, FileState& state)
{
    state = FileState{};
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        // A missing file or directory is an answer, true with exists false; a refusal such as
        // access denied is not.
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
    }
    const bool known = handle_state(h, state);
    CloseHandle(h);
    return known;
}

bool handle_begins_with(HANDLE h, const FileHead& head)
{
    std::uint8_t first[FileHead::MOST] = {};
    DWORD got = 0;
    OVERLAPPED at{}; // from the first byte, wherever the handle stands
    return ReadFile(h, first, static_cast<DWORD>(head.size), &got, &at) != 0 && head.Begins(first, got);
}

HANDLE open_to_copy_into(const std::wstring& path)
{
    // OPEN_EXISTING neither creates nor truncates, so the old bytes stay until they are written
    // over.
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
