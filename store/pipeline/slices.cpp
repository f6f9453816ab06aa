/*
 * Gathers reads that may come in pieces into full counts, and turns a ring's slices back into a
 * plain run of bytes. RingData holds one slice at a time and releases it only when the next is
 * needed or More drains the ring. reading_back supplies the fill for a ring over the temporary
 * file, reading each slice at its own offset.
 */
#include "store/pipeline/slices.h"

#include <cstring>

#include "store/files/temporary_file.h"
#include "store/format/container.h"
#include "store/pipeline/slice_ring.h"

bool read_fully(const ReadSome& read, std::uint8_t* to, std::size_t n, std::size_t& got)
{
    got = 0;
    // A read may give less than asked; looping makes a count below n mean the end of the source or
    // an error.
    while (got < n) {
        const long k = read(to + got, n - got);
        if (k < 0) {
            return false; // errno says why
        }
        if (k == 0) {
            break;
        }
        got += static_cast<std::size_t>(k);
    }
    return true;
}

StoreOutcome length_verdict(std::size_t length)
{
    if (length <= static_cast<std::size_t>(CONTAINER_MAX_DATA_LENGTH)) {
        return StoreOutcome::Ok;
    }
    return length > MOST_INPUT ? StoreOutcome::EncInputTooLarge : StoreOutcome::EncAllocFailed;
}

DataPart data_part(std::size_t begin, std::size_t size, std::size_t data_end)
{
    // The bounds count from the start of the plaintext. If CONTAINER_DATA_OFFSET were 16, begin 0,
    // size 100 and data_end 60 would give from 16 and count 44.
    const std::size_t from = begin > CONTAINER_DATA_OFFSET ? begin : CONTAINER_DATA_OFFSET;
    const std::size_t end = smaller(begin + size, data_end);
    return end > from ? DataPart{from - begin, end - from} : DataPart{};
}

bool RingData::Copy(std::uint8_t* to, std::size_t n)
{
    while (n > 0) {
        if (slice == nullptr || at == size) {
            if (slice != nullptr) {
                ring.Release();
            }
            slice = ring.Next(size);
            at = 0;
            if (slice == nullptr || size == 0) {
                slice = nullptr;
                return false;
            }
        }
        const std::size_t take = smaller(n, size - at);
        std::memcpy(to, slice + at, take);
        to += take;
        at += take;
        n -= take;
    }
    return true;
}

bool RingData::More()
{
    bool more = slice != nullptr && at < size;
    if (slice != nullptr) {
        ring.Release();
        slice = nullptr;
    }
    std::size_t n = 0;
    while (ring.Next(n) != nullptr) {
        more = more || n > 0;
        ring.Release();
    }
    return more;
}

SliceRing::Fill reading_back(TemporaryFile& temporary, std::size_t end)
{
    return [&temporary, end](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
        const std::size_t at = index * DATA_SLICE;
        // The test keeps end - at from wrapping below zero; a slice at or past end gets count 0,
        // which ends the ring.
        const std::size_t count = smaller(n, end > at ? end - at : 0);
        for (std::size_t got = 0; got < count;) {
            const long r = temporary.ReadAt(to + got, count - got, at + got);
            if (r <= 0) {
                return -1;
            }
            got += static_cast<std::size_t>(r);
        }
        return static_cast<long>(count);
    };
}
