// Windows: what CryptFile's opening and its commit both do to a handle.
#pragma once

#include <windows.h>

#include <string>

#include "store/files/crypt_file.h"

// The existing file at the wide path, opened to copy a container into in
// place, shared so that no other handle is refused; INVALID_HANDLE_VALUE
// where it cannot be.
HANDLE open_to_copy_into(const std::wstring& path);
// Whether the system deletes the file when its last handle closes; false
// when that cannot be set.
bool set_delete_on_close(HANDLE h, bool remove);
// The system's handle of a C runtime descriptor.
HANDLE os_handle(int fd);

// What the open handle's file is: its volume and ID, size and last
// changes; false where the system does not say.
bool handle_state(HANDLE h, FileState& state);
// The state of the file the wide path names now (exists false where none
// is there); false where it is there and cannot be read.
bool path_state(const std::wstring& path, FileState& state);
// Whether the file of the open handle begins with head,
// read through the handle itself (which may hold the file's lock).
bool handle_begins_with(HANDLE h, const FileHead& head);
