// The write loop over one platform's single write, for every system.
#include "system/descriptors.h"

bool write_descriptor(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const long done = write_once(fd, p, n);
        if (done <= 0) {
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}
