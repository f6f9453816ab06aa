/*
 * Keeps one CRT descriptor, set by Open and closed by the destructor, which the read, size and
 * seek calls share. Open does all the opening here, so Ready only reports whether a descriptor is
 * held.
 */
#include "cli/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "system/descriptors.h"
#include "system/wide_text.h"

InputFile::~InputFile()
{
    if (fd >= 0) {
        _close(fd);
    }
}

bool InputFile::Open(const char* name)
{
    path = name;
    const std::wstring wide = wide_text(name);
    if (wide.empty()) {
        // No open has been tried yet that would set errno, and the caller reads the reason there.
        errno = ENOENT;
        return false;
    }
    // Without _O_BINARY the CRT would turn CR LF into LF and stop at Ctrl-Z.
    fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    struct _stat64 st {};
    if (fd < 0 || _fstat64(fd, &st) != 0) {
        return false;
    }
    if ((st.st_mode & _S_IFDIR) != 0) {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool InputFile::Ready()
{
    return fd >= 0;
}

long InputFile::Read(void* to, std::size_t n) const
{
    return read_descriptor(fd, to, n);
}

std::size_t InputFile::RegularSize() const
{
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
        return 0;
    }
    const long long at = _telli64(fd);
    // At 30 in a file of 100 bytes this gives 70; at or past the end, 0 instead of a wrapped
    // difference.
    return at >= 0 && st.st_size > at ? static_cast<std::size_t>(st.st_size - at) : 0;
}

long long InputFile::Offset() const
{
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
        return -1;
    }
    return _telli64(fd);
}

bool InputFile::RewindTo(long long offset) const
{
    return offset >= 0 && _lseeki64(fd, offset, SEEK_SET) == offset;
}
