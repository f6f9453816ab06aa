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
    // A FIFO is only looked at for now: its opening would wait for a writer,
    // and a reader that came and went early would leave that writer
    // nothing to write to.
    struct stat st {};
    if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
        reopen = true;
        return access(name, R_OK) == 0;
    }
    // Without waiting where a device would make the opening wait.
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || fstat(fd, &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Whatever it is, it is read with waits from here on.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool InputFile::Ready()
{
    if (!reopen) {
        return fd >= 0;
    }
    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
    }
    reopen = false;
    return fd >= 0;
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
