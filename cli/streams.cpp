#include "cli/streams.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/progress.h"
#include "cli/system.h"
#include "crypto/wipe.h"
#include "store/arrival_digest.h"
#include "store/work_units.h"
#include "store/wipe.h"

namespace {

// The first block for input of unknown size; it doubles as the input comes.
constexpr std::size_t FIRST_CAPACITY = 32768;
constexpr std::uint8_t SUPERSEDED_FILL = 0xCB;
// One byte more than the largest count, so that a full block shows the input
// is too long.
constexpr std::size_t MAX_BLOCK = std::size_t{std::numeric_limits<std::int32_t>::max()} + 1;

// Reads until n bytes have come or the input ends; got receives the count.
// False on a read error.
bool read_fully(std::uint8_t* to, std::size_t n, std::size_t& got)
{
    got = 0;
    while (got < n) {
        const long k = read_standard_input(to + got, n - got);
        if (k < 0) {
            return false;
        }
        if (k == 0) {
            break;
        }
        got += static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace

Outcome read_all_stdin(std::uint8_t*& result, std::int32_t& length, ArrivalDigest* digest)
{
    result = nullptr;
    // A regular file is sized once: one more byte than it holds lets the
    // reading end at the end of the input without growing the block.
    std::size_t capacity = remaining_regular_input();
    if (capacity >= MAX_BLOCK) {
        return Outcome::StdinTooLarge;
    }
    capacity = capacity == 0 ? FIRST_CAPACITY : capacity + 1;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (block == nullptr) {
        return Outcome::StdinAllocFailed;
    }
    std::size_t total = 0;
    // The input read so far is wiped before it is given up.
    auto give_up = [&](Outcome outcome) {
        if (digest != nullptr) {
            digest->Stop();
        }
        wipe_and_free(block, total);
        return outcome;
    };
    for (;;) {
        if (total == capacity) {
            if (capacity == MAX_BLOCK) {
                return give_up(Outcome::StdinTooLarge);
            }
            // Full. One byte more tells whether the input goes on at all, so
            // that input which exactly fills the block never grows it.
            std::uint8_t next = 0;
            std::size_t got = 0;
            if (!read_fully(&next, 1, got)) {
                return give_up(Outcome::StdinReadFailed);
            }
            if (got == 0) {
                break; // end of input
            }
            // Grow geometrically, so the copying stays proportional to the input.
            const std::size_t grown = capacity < MAX_BLOCK / 2 ? capacity * 2 : MAX_BLOCK;
            auto* bigger = static_cast<std::uint8_t*>(std::malloc(grown));
            if (bigger == nullptr) {
                secure_wipe(&next, sizeof next);
                return give_up(Outcome::StdinAllocFailed);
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
        const std::size_t want = capacity - total < DATA_SLICE ? capacity - total : DATA_SLICE;
        std::size_t got = 0;
        const bool ok = read_fully(block + total, want, got);
        total += got;
        progress_done().fetch_add(got, std::memory_order_relaxed);
        if (!ok) {
            return give_up(Outcome::StdinReadFailed);
        }
        if (digest != nullptr) {
            digest->Arrived(block, total);
        }
        if (got < want) {
            break; // end of input
        }
    }
    length = static_cast<std::int32_t>(total);
    result = block;
    return Outcome::Success;
}

bool write_result(const std::uint8_t* data, std::int32_t count)
{
    return count <= 0 || write_standard_output(data, static_cast<std::size_t>(count));
}
