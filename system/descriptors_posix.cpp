/*
 * Retries reads and writes that a signal interrupts, and lets one thread end another's wait for
 * input through a pipe polled beside the descriptor. Cancel sets the flag before it writes the
 * wake byte, and Readable checks the flag again after poll, so a cancel during the wait gives
 * false.
 */
#include "system/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

long read_descriptor(int fd, void* buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, n);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

long write_once(int fd, const void* data, std::size_t n)
{
    for (;;) {
        const ssize_t done = write(fd, data, n);
        if (done >= 0 || errno != EINTR) {
            return static_cast<long>(done);
        }
    }
}

void close_descriptor(int fd)
{
    close(fd);
}

InputWait::InputWait()
{
    // Non-blocking, so that repeated calls of Cancel cannot hang on a full pipe.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake[0] = wake[1] = -1; // no wait to end: Readable tells only of Cancel
    }
}

InputWait::~InputWait()
{
    for (const int fd : wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool InputWait::Readable(int fd)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!cancelled.load(std::memory_order_acquire) && wake[0] >= 0) {
        if (poll(p, 2, -1) >= 0 || errno != EINTR) {
            break; // readable, at its end, or not a descriptor poll can wait on: the read tells
        }
    }
    return !cancelled.load(std::memory_order_acquire);
}

void InputWait::Cancel()
{
    cancelled.store(true, std::memory_order_release);
    if (wake[1] >= 0) {
        // The byte is never read back, so later polls return at once too.
        const char byte = 0;
        (void)!write(wake[1], &byte, 1);
    }
}
