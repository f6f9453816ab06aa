/*
 * Asks first for a file that never has a name, and only if the system refuses that kind of file
 * makes a named one and passes it to the caller's callback.
 */
#include "store/files/unnamed_file.h"

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>

#include "system/descriptors.h"
#include "system/signals.h"

int create_unnamed(const std::string& dir, std::string pattern, mode_t mode,
                   const std::function<bool(int fd, std::string& name)>& named)
{
    int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // Kernels that don't know O_TMPFILE answer EISDIR; other errors, such as a missing directory,
    // go straight to the caller.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const SignalHold held; // nothing between creating the name and its keeper's record
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0 && !named(fd, pattern)) {
            // Closing may overwrite errno, and the caller needs the reason that named left.
            const int why = errno;
            close_descriptor(fd);
            errno = why;
            fd = -1;
        }
    }
    return fd;
}
