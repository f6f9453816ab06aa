// CryptFile's commit on Windows: the staged container flushed and renamed
// over the target through its own handle, its deletion cancelled at the
// same moment; or, for a target with other hard links or one that another
// process holds open (the system renames over no open file), copied into
// the target in place in the writer's turn, the complete container keeping
// its hidden name until the copy is done.
#include "store/files/crypt_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "store/files/file_lock.h"
#include "store/files/windows_handles.h"
#include "store/common/work_units.h"
#include "system/wide_text.h"

int CryptFile::CommitDirect()
{
    if (_close(std::exchange(fd, -1)) != 0) {
        return Failed();
    }
    Close();
    return 1;
}

int CryptFile::CommitReplace()
{
    HANDLE h = os_handle(fd);
    bool ok = FlushFileBuffers(h) != 0;
    if (!ok) {
        return Failed();
    }

    // What the name holds now, checked under its lock. The system cannot
    // rename over a file that a handle holds open, so the lock goes just
    // before the rename: the nearest step to a check at the rename itself.
    // Where another process holds it open, it is copied into in place.
    const std::wstring wide = wide_text(target);
    FileState now;
    HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        if (!path_state(wide, now)) {
            return Failed();
        }
        if (!StillReplaceable(now, false)) {
            return Conflicted();
        }
    } else {
        const int held_fd = _open_osfhandle(reinterpret_cast<intptr_t>(held), _O_RDONLY | _O_BINARY);
        if (held_fd < 0) {
            CloseHandle(held);
            return Failed();
        }
        const bool locked = turn.Take(held_fd, target);
        const bool known = locked && handle_state(held, now);
        const bool head = known && HeadNeeded(now) && handle_begins_with(held, replaceable_head);
        _close(held_fd); // and the lock goes: a lock file stays until the rename is done
        if (!locked) {
            return LockRefused();
        }
        if (!known) {
            return Failed();
        }
        if (!StillReplaceable(now, head)) {
            return Conflicted();
        }
    }

    // A replaced file keeps its attributes; a new one gets the plain ones.
    const DWORD old_attributes = GetFileAttributesW(wide.c_str());
    FILE_BASIC_INFO basic{};
    if (ok && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0) {
        basic.FileAttributes = old_attributes != INVALID_FILE_ATTRIBUTES ? old_attributes : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }

    std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = now.exists ? TRUE : FALSE; // a name that appeared meanwhile is not replaced
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::copy(wide.begin(), wide.end(), rename->FileName);
    ok = ok && set_delete_on_close(h, false) &&
         SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(storage.size())) != 0;
    if (!ok) {
        const DWORD why = GetLastError();
        set_delete_on_close(h, true);
        if (!now.exists && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS)) {
            conflict = Conflict::Replaced;
            return Conflicted();
        }
        if (now.exists && (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION)) {
            // Another process holds the file open (a reader in its second
            // reading, a check waiting for its password): the system renames
            // over no open file, so the container is copied into it in place,
            // as into a file with other names. A reader's second reading then
            // finds its slices changed; nothing it had not verified goes out.
            HANDLE into = open_to_copy_into(wide);
            target_fd = into != INVALID_HANDLE_VALUE ? _open_osfhandle(reinterpret_cast<intptr_t>(into), _O_BINARY) : -1;
            if (target_fd >= 0) {
                placement = Placement::InPlace;
                return CommitInPlace();
            }
            if (into != INVALID_HANDLE_VALUE) {
                CloseHandle(into);
            }
        }
        return Failed();
    }
    temp.clear(); // the file is the target now: closing it is all that is left
    return CommitDirect();
}

int CryptFile::CommitInPlace()
{
    // The complete staged container keeps its hidden name while it is
    // copied into the target: should the copy stop half-way, it is there to
    // finish the work with. Runs that copy into the same file take turns.
    HANDLE staged = os_handle(fd);
    HANDLE into = os_handle(target_fd);
    if (FlushFileBuffers(staged) == 0) {
        return Failed();
    }
    if (!turn.Take(target_fd, target)) {
        return LockRefused();
    }
    // Under the lock: the name still holds this file, and it may still be
    // replaced.
    FileState now;
    FileState named;
    const bool known = handle_state(into, now) && path_state(wide_text(target), named);
    if (known && !now.SameFile(named)) {
        now = FileState{}; // the name holds another file, or none, now
    }
    if (known && !StillReplaceable(now, HeadNeeded(now) && handle_begins_with(into, replaceable_head))) {
        return Conflicted();
    }
    bool ok = known && set_delete_on_close(staged, false);
    bool touched = false; // whether any byte may have reached the target
    LARGE_INTEGER start{};
    ok = ok && SetFilePointerEx(staged, start, nullptr, FILE_BEGIN) != 0 &&
         SetFilePointerEx(into, start, nullptr, FILE_BEGIN) != 0;
    std::vector<std::uint8_t> slice;
    try {
        slice.resize(DATA_SLICE);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    for (std::int64_t copied = 0; ok && copied < written;) {
        const std::int64_t left = written - copied;
        const auto slice_size = static_cast<std::int64_t>(DATA_SLICE);
        const auto want = static_cast<DWORD>(left < slice_size ? left : slice_size);
        DWORD got = 0;
        DWORD put = 0;
        ok = ReadFile(staged, slice.data(), want, &got, nullptr) != 0 && got == want;
        touched = touched || ok;
        ok = ok && WriteFile(into, slice.data(), got, &put, nullptr) != 0 && put == got;
        copied += got;
    }
    touched = touched || ok;
    ok = ok && SetEndOfFile(into) != 0 && FlushFileBuffers(into) != 0;
    const int why = ok ? 0 : static_cast<int>(GetLastError());
    if (ok || !touched) {
        set_delete_on_close(staged, true); // done, or the target as it was: no name is needed
    } else {
        temp.clear(); // the target is partly overwritten: the whole container stays beside it
    }
    _close(std::exchange(target_fd, -1));
    _close(std::exchange(fd, -1));
    Close();
    if (!ok) {
        error = why != 0 ? EIO : 0;
        return 0;
    }
    return 1;
}
