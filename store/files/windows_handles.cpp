/*
 * Passes a delete mark and a descriptor lookup to Windows; the mark needs a handle with DELETE
 * access.
 */
#include "store/files/windows_handles.h"

#include <io.h>

bool set_delete_on_close(HANDLE h, bool remove)
{
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

HANDLE os_handle(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
