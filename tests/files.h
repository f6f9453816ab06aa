// Scratch directories and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/vec_file.h"

// A fresh directory that any user may write to, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names in the directory, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
Bytes ToBytes(const std::string& s);
// n bytes that hold what a text-mode stream or a careless wipe would change:
// NUL, CR, LF, 0x1A and 0xCB among others.
Bytes SampleData(std::size_t n);

#if !defined(_WIN32)
// A thread that opens the FIFO at path for writing (waiting for its reader),
// writes all of data into it and closes it; join it once the reader is done.
std::thread FeedFifo(const std::string& path, Bytes data);
#endif
