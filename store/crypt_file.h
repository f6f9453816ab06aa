// The container file handle. Reading opens the file as it is. Writing never
// touches an existing regular file until the new one is complete: the bytes
// go to a temporary file beside it, which Commit syncs and moves over the
// target, and which every other way out (Close, the destructor, an
// interrupt) removes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CryptFile {
public:
    CryptFile() = default;
    ~CryptFile();
    CryptFile(const CryptFile&) = delete;
    CryptFile& operator=(const CryptFile&) = delete;

    // 1 when the file is open (and, for reading, its size known), else 0.
    // For writing: a symbolic link is followed to the file it names; a
    // regular file that the user may not write is refused; a path that is
    // not a regular file (a device, a FIFO) is written in place.
    int Open(const char* path, bool forWrite);
    // Reads up to count bytes; count receives how many came. 1 if all came.
    int Read(void* buffer, std::int32_t& count);
    // 1 if the stream took all count bytes.
    int Write(const void* buffer, std::int32_t count);
    // Writing only: flushes, syncs and closes the file, then moves it over
    // the target. 1 when the new container is in place; on 0 the target is
    // as it was and no temporary file is left.
    int Commit();
    // Closes the stream; an uncommitted temporary file is removed.
    void Close();

    // The size measured by Open for reading.
    std::int64_t Size() const { return size; }

private:
    // The system-specific half of Open.
    int OpenForWriting(const char* path);

    std::FILE* handle = nullptr;
    std::int64_t size = 0;
    std::string target; // where Commit moves the temporary file
    std::string temp;   // the temporary file, while it exists
    std::int64_t written = 0;   // bytes written to the temporary file
    std::int64_t flushed = 0;   // bytes already handed to the disk
};
