#include "cli/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/descriptors.h"

InputFile::~InputFile()
{
    if (fd >= 0) {
        close(fd);
    }
}

bool InputFile::Open(const char* name)
{
    path = name;
    // Without waiting: a FIFO opens at once, before its writer has come.
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    reopen = S_ISFIFO(st.st_mode);
    // Whatever it is, it is read with waits from here on.
    const int flags = fcntl(fd, F_GETFL);
    return reopen || (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

bool InputFile::Ready()
{
    if (!reopen) {
        return fd >= 0;
    }
    // The FIFO held open so far keeps what a writer has put in it already.
    int waiting = -1;
    while ((waiting = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
    }
    if (waiting < 0) {
        return false;
    }
    close(fd);
    fd = waiting;
    reopen = false;
    return true;
}

long InputFile::Read(void* to, std::size_t n) const
{
    return read_descriptor(fd, to, n);
}

std::size_t InputFile::RegularSize() const
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && st.st_size > at ? static_cast<std::size_t>(st.st_size - at) : 0;
}

long long InputFile::Offset() const
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return lseek(fd, 0, SEEK_CUR);
}

bool InputFile::RewindTo(long long offset) const
{
    return offset >= 0 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}
