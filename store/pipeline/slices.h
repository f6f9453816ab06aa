// The pieces every pass over slices shares: where the data sits within a
// slice of the payload, reading a source until a count has come, the data
// taken in order from a ring, and the verdict on a length that a container
// cannot take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "store/common/outcome.h"
#include "store/common/source.h"
#include "store/pipeline/slice_ring.h"
#include "store/common/work_units.h"

// The most input read: a count of 32 bits. One byte past it shows that the
// source holds more.
inline constexpr auto MOST_INPUT = static_cast<std::size_t>(INT32_MAX);

inline std::size_t smaller(std::size_t a, std::size_t b)
{
    return a < b ? a : b;
}

// The slices that bytes bytes fill, and one more for the end.
inline std::size_t slices_for(std::size_t bytes)
{
    return bytes / DATA_SLICE + 2;
}

// Reads until n bytes have come or the source ends; got receives the count.
// False on a read error.
bool read_fully(const ReadSome& read, std::uint8_t* to, std::size_t n, std::size_t& got);

// What data of length bytes ends in: Ok when a container holds it; input
// beyond a 32-bit count is too large; one within it, but past what a
// container holds, is data the store cannot take.
StoreOutcome length_verdict(std::size_t length);

// The bytes of the data within [begin, begin + size) of an inner plaintext
// whose data ends at data_end, as an offset into that range and a count.
struct DataPart {
    std::size_t from = 0;
    std::size_t count = 0;
};
DataPart data_part(std::size_t begin, std::size_t size, std::size_t data_end);

// The data for the chain, taken in order from a ring's slices.
class RingData {
public:
    explicit RingData(SliceRing& from) : ring(from) {}
    // Copies the next n bytes; false when the ring ended first.
    bool Copy(std::uint8_t* to, std::size_t n);
    // Whether the ring holds any byte past what Copy took. Every slice left
    // is taken, so that a filling on this thread reads on to the end.
    bool More();

private:
    SliceRing& ring;
    std::uint8_t* slice = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

class TemporaryFile;

// The slices a ring holds: enough that the decrypting threads always find
// one; fewer while the block read within the budget is still held.
inline constexpr std::size_t RING_SLOTS = SliceRing::MOST_SLOTS;
inline constexpr std::size_t RING_SLOTS_BESIDE_BLOCK = RING_SLOTS / 2;

// The filling of a ring from the temporary copy, up to end bytes; a read
// that fails or ends early fails the filling.
SliceRing::Fill reading_back(TemporaryFile& temporary, std::size_t end);
