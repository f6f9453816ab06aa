/*
 * Keeps a keyed hash of each slice in a table indexed by slice number and compares it with a fresh
 * one when the slice comes back, which needs Ready to hold first because neither step tests the
 * table or key.
 */
#include "store/pipeline/slice_checks.h"

#include <cstdlib>

#include "crypto/wipe.h"
#include "system/os_random.h"

SliceChecks::SliceChecks(std::size_t slices) : count(slices)
{
    // calloc: a table sized for the most slices touches only the pages used.
    values = static_cast<std::uint8_t(*)[POLY_HASH_SIZE]>(std::calloc(slices, POLY_HASH_SIZE));
    std::uint8_t bytes[POLY_HASH_KEY_SIZE];
    keyed = os_random_bytes(bytes, sizeof bytes) != 0;
    if (keyed) {
        poly_hash_set_key(&key, bytes);
    }
    secure_wipe(bytes, sizeof bytes);
}

SliceChecks::~SliceChecks()
{
    secure_wipe(&key, sizeof key);
    std::free(values);
}

void SliceChecks::Note(std::size_t index, const std::uint8_t* data, std::size_t size)
{
    if (index < count) {
        poly_hash(&key, data, size, values[index]);
    }
}

bool SliceChecks::Matches(std::size_t index, const std::uint8_t* data, std::size_t size)
{
    std::uint8_t value[POLY_HASH_SIZE];
    poly_hash(&key, data, size, value);
    // The bound comes first, so an index past the table counts as changed without reading values.
    const bool same = index < count && constant_time_equal(value, values[index], sizeof value);
    if (!same) {
        changed.store(true, std::memory_order_relaxed);
    }
    return same;
}
