// Windows: what CryptFile's opening and its commit both do to a handle.
#pragma once

#include <windows.h>

// Whether the system deletes the file when its last handle closes; false
// when that cannot be set.
bool set_delete_on_close(HANDLE h, bool remove);
// The system's handle of a C runtime descriptor.
HANDLE os_handle(int fd);
