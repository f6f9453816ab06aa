// CryptFile on Windows. Paths come in UTF-8 (the front end's words of the
// wide command line) and are used in their wide form, so that any name the
// file system holds is opened as it was typed. The new container is staged in a hidden file beside
// the target that the system deletes when its handle closes, however the
// process ends. Commit flushes it, cancels the deletion and renames it over
// the target through the same handle; a target with other hard links, or
// one another process holds open, is copied into in place instead, in the
// writer's turn, the complete container keeping its hidden name until the
// copy is done.
#include "store/files/crypt_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/files/file_lock.h"
#include "store/files/file_names_windows.h"
#include "store/files/windows_handles.h"
#include "system/descriptors.h"
#include "system/os_random.h"
#include "system/wide_text.h"

namespace {

std::wstring widen(const std::string& s, UINT page)
{
    return wide_text(s, page);
}

// The paths the writer keeps are UTF-8 of the wide paths it works with.
std::string utf8(const std::wstring& w)
{
    return page_text(w);
}

// Whether path names a device (NUL, CON, a serial port) rather than a file.
bool is_device(const char* path)
{
    HANDLE h = CreateFileW(widen(path, CP_UTF8).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}

// Whether the file at path begins with head.
bool begins_with(const std::wstring& path, const FileHead& head)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::uint8_t first[FileHead::MOST] = {};
    DWORD got = 0;
    const bool read = ReadFile(h, first, static_cast<DWORD>(head.size), &got, nullptr) != 0;
    CloseHandle(h);
    return read && head.Begins(first, got);
}

// Whether the file at path exists and holds at least one byte.
bool holds_bytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0 &&
           (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

} // namespace

bool CryptFile::BeginsWithReplaceableHead(const std::string& path) const
{
    return begins_with(widen(path, CP_UTF8), replaceable_head);
}

int CryptFile::OpenForReading(const char* path)
{
    const std::wstring wide = widen(path, CP_UTF8);
    struct _stat64 st {};
    if (only_regular && (is_device(path) || (_wstat64(wide.c_str(), &st) == 0 && (st.st_mode & _S_IFREG) == 0))) {
        refused_other = true;
        errno = 0;
        return Failed();
    }
    // Shared for deleting too: a reader's handle never keeps another run
    // from renaming a new container over the name.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return Failed();
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return Failed();
    }
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR) != 0) {
        return Failed();
    }
    if (only_regular && ((st.st_mode & _S_IFREG) == 0 || GetFileType(os_handle(fd)) != FILE_TYPE_DISK)) {
        refused_other = true;
        errno = 0;
        return Failed();
    }
    size = (st.st_mode & _S_IFREG) != 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    return 1;
}

bool CryptFile::Rewind()
{
    return fd >= 0 && _lseeki64(fd, 0, SEEK_SET) == 0;
}

bool CryptFile::StateNow(FileState& state) const
{
    const HANDLE h = fd >= 0 ? os_handle(fd) : INVALID_HANDLE_VALUE;
    if (handle_state(h, state)) {
        return true;
    }
    state = FileState{}; // standard input's handle, whose identity the system does not give, as its reading began
    return shared_description && h != INVALID_HANDLE_VALUE;
}

bool CryptFile::LockForReading(FileState& state)
{
    if (!TakeReadersLock()) {
        return false;
    }
    HANDLE h = fd >= 0 ? os_handle(fd) : INVALID_HANDLE_VALUE;
    if (handle_state(h, state)) {
        size = state.size;
        return true;
    }
    if (shared_description && h != INVALID_HANDLE_VALUE) {
        state = FileState{}; // a handle whose identity the system does not give: read as it is
        return true;
    }
    errno = EIO;
    Failed();
    return false;
}

int CryptFile::OpenStandardStream(bool for_write)
{
    fd = _dup(for_write ? 1 : 0);
    if (fd < 0) {
        return Failed();
    }
    if (for_write) {
        placement = Placement::Direct;
        return 1;
    }
    shared_description = true;
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR) != 0) {
        return Failed();
    }
    size = (st.st_mode & _S_IFREG) != 0 && _lseeki64(fd, 0, SEEK_CUR) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    return 1;
}

void CryptFile::StartWriteback()
{
    // Nothing to start early here: CommitReplace flushes the whole file.
}

int CryptFile::OpenDirect(const char* path)
{
    fd = _wopen(widen(path, CP_UTF8).c_str(), _O_WRONLY | _O_BINARY);
    placement = Placement::Direct;
    return fd >= 0 ? 1 : Failed();
}

int CryptFile::OpenForWriting(const char* path)
{
    if (*path == '\0') {
        return 0;
    }
    if (is_device(path)) {
        target = path;
        return OpenDirect(path);
    }
    const std::wstring wide_target = resolved_target(widen(path, CP_UTF8));
    target = utf8(wide_target);
    const DWORD attributes = GetFileAttributesW(wide_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return 0;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && holds_bytes(wide_target) &&
        (only_empty || (replaceable_head.size > 0 && !begins_with(wide_target, replaceable_head)))) {
        refused_other = true;
        SetLastError(ERROR_FILE_EXISTS);
        return 0;
    }

    std::uint8_t tag[8];
    if (os_random_bytes(tag, sizeof tag) == 0) {
        return 0;
    }
    const std::wstring name = staging_name(wide_target, tag);
    // Shared for reading: once renamed, this handle is the target's until it
    // closes, and a reader that opens the target meanwhile must not fail.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return 0;
    }
    if (!set_delete_on_close(h, true)) {
        CloseHandle(h);
        DeleteFileW(name.c_str());
        return 0;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return 0;
    }
    temp = utf8(name);
    placement = Placement::Replace;
    if (!path_state(wide_target, opened)) {
        return Failed();
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A file with other names keeps them: the staged container will be
        // copied into it, as on POSIX, rather than renamed over this name.
        HANDLE existing = open_to_copy_into(wide_target);
        BY_HANDLE_FILE_INFORMATION info{};
        if (existing != INVALID_HANDLE_VALUE && GetFileInformationByHandle(existing, &info) != 0 &&
            info.nNumberOfLinks > 1) {
            target_fd = _open_osfhandle(reinterpret_cast<intptr_t>(existing), _O_BINARY);
            if (target_fd < 0) {
                CloseHandle(existing);
                return Failed();
            }
            placement = Placement::InPlace;
        } else if (existing != INVALID_HANDLE_VALUE) {
            CloseHandle(existing);
        }
    }
    return 1;
}

void CryptFile::Close()
{
    // An uncommitted staging file goes with its handle, and a lock with it.
    if (fd >= 0) {
        _close(fd);
        fd = -1;
    }
    read_locked = false;
    if (target_fd >= 0) {
        _close(target_fd);
        target_fd = -1;
    }
    temp.clear();
    turn.End();
}
