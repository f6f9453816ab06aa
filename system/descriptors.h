// Reading and writing an open descriptor, the one loop of each that the
// store and the front end share.
#pragma once

#include <atomic>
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

// A wait for input that another thread can end: a read from a pipe blocks
// until more data or its end comes, which a slow producer may never send,
// so a reading that is no longer wanted waits here instead, where Cancel
// ends it. On Windows Readable only tells whether Cancel was called.
class InputWait {
public:
    InputWait();
    ~InputWait();
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;

    // Waits until fd has something to read, or its end: true then; false
    // once Cancel has been called, before the wait or during it.
    bool Readable(int fd);
    void Cancel();

private:
    std::atomic<bool> cancelled{false};
    int wake[2] = {-1, -1}; // POSIX: a pipe whose one byte ends the wait
};
