/*
 * Makes and removes the directories the tests work in, moves whole files to and from memory, and
 * produces repeatable test bytes. Paths built from a ScratchDir are good only while that object
 * lives, since its destructor deletes the tree. Feeding a FIFO runs on its own thread, which the
 * caller has to join.
 */
#include "tests/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Each byte depends on its index alone, so a shorter sample is a prefix of a longer one; the fault
// tests check cut-short output that way.
Bytes SampleData(std::size_t n)
{
    static const std::uint8_t special[] = {0x00, '\r', '\n', 0x1A, 0xCB};
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Every seventh byte cycles through special: i = 7 gives CR, i = 28 gives 0xCB, i = 35
        // starts again at NUL.
        b[i] = i % 7 == 0 ? special[(i / 7) % sizeof special] : static_cast<std::uint8_t>(i * 131 + 7);
    }
    return b;
}

ScratchDir::ScratchDir()
{
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        path_ = std::filesystem::temp_directory_path() / ("sealwright-test-" + std::to_string(random()));
        // False means the name is already taken, so another random one is tried.
        if (std::filesystem::create_directory(path_)) {
            break;
        }
        if (attempt == 100) {
            throw std::runtime_error("no scratch directory");
        }
    }
    // Writable by anyone, for the tests that drop to an unprivileged user.
    std::filesystem::permissions(path_, std::filesystem::perms::all);
}

ScratchDir::~ScratchDir()
{
    // With an error code remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Names() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no set order.
    std::sort(names.begin(), names.end());
    return names;
}

#if !defined(_WIN32)
std::thread FeedFifo(const std::string& path, Bytes data)
{
    // Path and data are captured by value because the thread outlives this call.
    return std::thread([path, data = std::move(data)] {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t at = 0; fd >= 0 && at < data.size();) {
            const ssize_t n = write(fd, data.data() + at, data.size() - at);
            if (n <= 0) {
                break;
            }
            // A write to a pipe may take only part of the data.
            at += static_cast<std::size_t>(n);
        }
        if (fd >= 0) {
            close(fd);
        }
    });
}
#endif
