// Reading and writing an open descriptor, the one loop of each that the
// store and the front end share.
#pragma once

#include <cstddef>

// One read of at most n bytes from fd, retried when a signal cuts it short
// before any byte: the count, 0 at the end, -1 on an error (a descriptor
// that is not open among them).
long read_descriptor(int fd, void* buffer, std::size_t n);

// Writes all n bytes to fd, as many writes as it takes; false when one fails.
bool write_descriptor(int fd, const void* data, std::size_t n);

// One write of at most n bytes, retried when a signal cuts it short before
// any byte: the count written, -1 on an error.
long write_once(int fd, const void* data, std::size_t n);

void close_descriptor(int fd);
