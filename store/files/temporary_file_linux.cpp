// The temporary file on Linux: made without a name, or with one removed
// before the file is used (store/files/unnamed_file.h).
#include "store/files/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/files/unnamed_file.h"
#include "system/descriptors.h"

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
    // A name it had to be given goes at once: the file is the run's alone.
    const int fd = create_unnamed(dir, dir + "/.sealwright-spill-XXXXXX", 0600,
                                  [](int, const std::string& name) { return unlink(name.c_str()) == 0; });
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
