// enc's data from a file of its own (-i FILE) in place of standard input.
// The file is opened before a password is asked for, so that one that cannot
// be read ends the run at once; a FIFO is opened for its reading only once
// the password is known, since that opening waits for the FIFO's writer.
#pragma once

#include <cstddef>
#include <string>

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path for reading; false, errno saying why, where it cannot be
    // (a directory among them).
    bool Open(const char* path);
    // Makes the file ready to be read: a FIFO is opened again for its
    // reading, which waits for a writer. false, errno saying why.
    bool Ready();

    int Descriptor() const { return fd; }
    // One read: the count, 0 at the end, -1 on an error.
    long Read(void* to, std::size_t n) const;
    // What a regular file holds past where it stands; 0 for a stream.
    std::size_t RegularSize() const;
    // Where a regular file stands, so that it can be read again; -1 for a
    // stream.
    long long Offset() const;
    // Back to offset; false where it cannot go.
    bool RewindTo(long long offset) const;

private:
    int fd = -1;
    bool reopen = false; // a FIFO, opened only by Ready
    std::string path;
};
