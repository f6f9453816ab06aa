#include "store/pipeline/block_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/wipe.h"
#include "store/pipeline/arrival_digest.h"
#include "system/memory_backing.h"
#include "store/common/work_units.h"

namespace {

constexpr std::uint8_t SUPERSEDED_FILL = 0xCB;
// The first block for data of unknown size where it grows as the data comes.
constexpr std::size_t SMALL_FIRST = 32768;

// A block of grown bytes holding the size bytes of block, or null. A
// plaintext block is copied and overwritten; any other may move by realloc.
std::uint8_t* grow(std::uint8_t* block, std::size_t size, std::size_t grown, const BlockReadPlan& plan)
{
    if (!plan.plaintext) {
        return static_cast<std::uint8_t*>(std::realloc(block, grown));
    }
    auto* bigger = static_cast<std::uint8_t*>(std::malloc(grown));
    if (bigger == nullptr) {
        return nullptr;
    }
    std::memcpy(bigger, block, size);
    if (plan.digest != nullptr) {
        plan.digest->Moved(bigger);
    }
    secure_wipe(block, size, SUPERSEDED_FILL);
    std::free(block);
    return bigger;
}

} // namespace

BlockRead read_into_block(const ReadSome& read, const BlockReadPlan& plan)
{
    BlockRead r;
    const std::size_t first = plan.first != 0 ? plan.first : untouched_memory_is_free() ? plan.most : SMALL_FIRST;
    r.capacity = first < plan.most ? first : plan.most;
    r.data = static_cast<std::uint8_t*>(std::malloc(r.capacity > 0 ? r.capacity : 1));
    if (r.data == nullptr && plan.first == 0 && r.capacity > SMALL_FIRST) {
        r.capacity = SMALL_FIRST; // no room for the most at once (an address-space limit): grown as it comes
        r.data = static_cast<std::uint8_t*>(std::malloc(r.capacity));
    }
    // What was read is wiped before it is given up.
    auto give_up = [&](bool no_memory) {
        r.error = no_memory ? 0 : errno;
        if (plan.digest != nullptr) {
            plan.digest->Stop();
        }
        if (no_memory || plan.plaintext) {
            wipe_and_free(r.data, r.size);
            r.data = nullptr;
            r.size = 0;
        }
        r.no_memory = no_memory;
        r.read_failed = !no_memory;
        return r;
    };
    if (r.data == nullptr) {
        return give_up(true);
    }
    for (;;) {
        if (r.size == r.capacity) {
            if (r.size == plan.most) {
                break;
            }
            // Full. One byte more tells whether the source goes on at all,
            // so that data which exactly fills the block never grows it.
            std::uint8_t next = 0;
            std::size_t got = 0;
            if (!read_fully(read, &next, 1, got)) {
                return give_up(false);
            }
            if (got == 0) {
                break; // the end
            }
            const std::size_t grown = r.capacity < plan.most / 2 ? r.capacity * 2 : plan.most;
            std::uint8_t* bigger = grow(r.data, r.size, grown, plan);
            if (bigger == nullptr) {
                secure_wipe(&next, sizeof next);
                return give_up(true);
            }
            r.data = bigger;
            r.capacity = grown;
            r.data[r.size++] = next;
            secure_wipe(&next, sizeof next);
        }
        // A slice at a time, so that the digest and a meter can follow.
        const std::size_t room = r.capacity - r.size;
        const std::size_t want = room < DATA_SLICE ? room : DATA_SLICE;
        std::size_t got = 0;
        const bool ok = read_fully(read, r.data + r.size, want, got);
        r.size += got;
        if (plan.progress != nullptr) {
            plan.progress->fetch_add(got, std::memory_order_relaxed);
        }
        if (!ok) {
            return give_up(false);
        }
        if (plan.digest != nullptr) {
            plan.digest->Arrived(r.data, r.size);
        }
        if (got < want) {
            break; // the end
        }
    }
    return r;
}
