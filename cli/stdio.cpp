#include "cli/stdio.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/fatal.h"
#include "crypto/wipe.h"
#include "store/arrival_digest.h"
#include "store/wipe.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t READ_CHUNK = 32768;
constexpr std::size_t READ_SLICE = std::size_t{1} << 20;
constexpr std::uint8_t SUPERSEDED_FILL = 0xCB;
// One byte more than the largest count, so that a full block shows the input
// is too long.
constexpr std::size_t MAX_BLOCK = std::size_t{std::numeric_limits<std::int32_t>::max()} + 1;

// The bytes left on standard input when it is a regular file, else 0.
std::size_t remaining_regular_input()
{
#if defined(_WIN32)
    return 0;
#else
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0 || st.st_size <= at) {
        return 0;
    }
    return static_cast<std::size_t>(st.st_size - at);
#endif
}

} // namespace

void prepare_standard_streams()
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

std::uint8_t* read_all_stdin(std::int32_t& length, ArrivalDigest* digest)
{
    // A regular file is sized once: one more byte than it holds lets the
    // reading end at the end of the input without growing the block.
    std::size_t capacity = remaining_regular_input();
    if (capacity >= MAX_BLOCK) {
        fatal_outcome(Outcome::StdinTooLarge);
    }
    capacity = capacity == 0 ? READ_CHUNK : capacity + 1;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (block == nullptr) {
        fatal_outcome(Outcome::StdinAllocFailed);
    }
    std::size_t total = 0;
    // The input read so far is wiped before the process ends without it.
    auto give_up = [&](Outcome outcome) {
        if (digest != nullptr) {
            digest->Stop();
        }
        wipe_and_free(block, total);
        fatal_outcome(outcome);
    };
    for (;;) {
        if (total == capacity) {
            if (capacity == MAX_BLOCK) {
                give_up(Outcome::StdinTooLarge);
            }
            // Full. One byte more tells whether the input goes on at all, so
            // that input which exactly fills the block never grows it.
            std::uint8_t next = 0;
            if (std::fread(&next, 1, 1, stdin) != 1) {
                if (std::ferror(stdin) != 0) {
                    give_up(Outcome::StdinReadFailed);
                }
                break; // end of input
            }
            // Grow geometrically, so the copying stays proportional to the input.
            const std::size_t grown = capacity < MAX_BLOCK / 2 ? capacity * 2 : MAX_BLOCK;
            auto* bigger = static_cast<std::uint8_t*>(std::malloc(grown));
            if (bigger == nullptr) {
                give_up(Outcome::StdinAllocFailed);
            }
            std::memcpy(bigger, block, total);
            if (digest != nullptr) {
                digest->Moved(bigger);
            }
            secure_wipe(block, total, SUPERSEDED_FILL);
            std::free(block);
            block = bigger;
            capacity = grown;
            block[total++] = next;
            secure_wipe(&next, sizeof next);
        }
        // A slice at a time, so that the digest can follow the reading.
        const std::size_t want = capacity - total < READ_SLICE ? capacity - total : READ_SLICE;
        const std::size_t got = std::fread(block + total, 1, want, stdin);
        total += got;
        if (digest != nullptr) {
            digest->Arrived(block, total);
        }
        if (got < want) {
            if (std::ferror(stdin) != 0) {
                give_up(Outcome::StdinReadFailed);
            }
            break; // end of input
        }
    }
    length = static_cast<std::int32_t>(total);
    return block;
}

void write_result(const std::uint8_t* data, std::int32_t count)
{
    if (count > 0 && std::fwrite(data, static_cast<std::size_t>(count), 1, stdout) != 1) {
        fatal_outcome(Outcome::StdoutWriteFailed);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fatal_outcome(Outcome::StdoutWriteFailed);
    }
}
