// A temporary file for data beyond the memory budget: it has no name
// anybody else can open while it is written and read back (unnamed where the
// system allows, its name removed at once elsewhere), is open to this
// process alone, and goes when it is closed, however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TemporaryFile {
public:
    TemporaryFile() = default;
    // Closes the file, which takes it away.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file in directory (UTF-8 on Windows); false, with Error
    // telling why, when it cannot be made there.
    bool Create(const std::string& directory);
    // Appends all n bytes; false when they did not all go (a full disk).
    bool Append(const void* data, std::size_t n);
    // Up to n bytes from position offset: the count, 0 at the end, -1 on an
    // error. Reading and appending may run on different threads once what
    // is read has been appended.
    long ReadAt(void* buffer, std::size_t n, std::uint64_t offset);

    // Where the file was made, for messages.
    const std::string& Directory() const { return directory; }
    // The system's reason (an errno value) for the last call that failed.
    int Error() const { return error; }

private:
    std::string directory;
    int error = 0;
    std::intptr_t file = -1; // the descriptor, or on Windows the handle; -1 for none
};
