/* Preloaded into the tool by a test: the system's random generator fails. */
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

ssize_t getrandom(void* buf, size_t n, unsigned flags)
{
    (void)buf;
    (void)n;
    (void)flags;
    errno = EIO;
    return -1;
}
