// The temporary file on Linux: O_TMPFILE makes it without a name; where the
// file system cannot, a fresh name is made and removed before the file is
// used, with the terminating signals held in between.
#include "store/files/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system/descriptors.h"
#include "system/signals.h"

namespace {

int descriptor(std::intptr_t file)
{
    return static_cast<int>(file);
}

} // namespace

TemporaryFile::~TemporaryFile()
{
    if (file >= 0) {
        close_descriptor(descriptor(file));
    }
}

bool TemporaryFile::Create(const std::string& where)
{
    directory = where;
    const std::string dir = where.empty() ? std::string(".") : where;
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/.sealwright-spill-XXXXXX";
        const SignalHold held;
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0 && unlink(name.c_str()) != 0) {
            error = errno;
            close_descriptor(fd);
            fd = -1;
            return false;
        }
    }
    if (fd < 0) {
        error = errno;
        return false;
    }
    file = fd;
    return true;
}

bool TemporaryFile::Append(const void* data, std::size_t n)
{
    if (write_descriptor(descriptor(file), data, n)) {
        return true;
    }
    error = errno != 0 ? errno : ENOSPC;
    return false;
}

long TemporaryFile::ReadAt(void* buffer, std::size_t n, std::uint64_t offset)
{
    for (;;) {
        const ssize_t got = pread(descriptor(file), buffer, n, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}
