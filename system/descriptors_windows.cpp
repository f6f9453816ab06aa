#include "system/descriptors.h"

#include <io.h>

#include <climits>

long read_descriptor(int fd, void* buffer, std::size_t n)
{
    if (_get_osfhandle(fd) == -1) {
        return -1; // not open
    }
    const unsigned ask = n < INT_MAX ? static_cast<unsigned>(n) : INT_MAX;
    return _read(fd, buffer, ask);
}

long write_once(int fd, const void* data, std::size_t n)
{
    const unsigned ask = n < INT_MAX ? static_cast<unsigned>(n) : INT_MAX;
    return _write(fd, data, ask);
}

void close_descriptor(int fd)
{
    _close(fd);
}

// A blocked read cannot be ended from another thread here: Readable waits
// for nothing.
InputWait::InputWait() = default;

InputWait::~InputWait() = default;

bool InputWait::Readable(int)
{
    return !cancelled.load(std::memory_order_acquire);
}

void InputWait::Cancel()
{
    cancelled.store(true, std::memory_order_release);
}
