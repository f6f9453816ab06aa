// Everything a source gives, up to a limit, in one heap block that grows as
// the bytes come: standard input for enc, a container's payload from a pipe
// for dec. The block doubles, so the copying stays proportional to the
// data; a block that held plaintext is overwritten before it is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "store/pipeline/slices.h"

class ArrivalDigest;


struct BlockRead {
    std::uint8_t* data = nullptr; // release with std::free, or wipe_and_free(data, capacity)
    std::size_t size = 0;         // the bytes read
    std::size_t capacity = 0;     // the block's size
    bool read_failed = false;     // a read ended with an error; data holds what came before it
    bool no_memory = false;       // the block could not be had or grown; data is null
    int error = 0;                // the system's reason for a read that failed (errno)
};

struct BlockReadPlan {
    std::size_t first = 0;  // the first block's size; 0 when the size is not known
    std::size_t most = 0;   // read no more than this; a full block of this size ends the reading
    bool plaintext = false; // the bytes are secret: an outgrown block is wiped, never handed to realloc
    ArrivalDigest* digest = nullptr;                // when set, told of every arrival and move
    std::atomic<std::uint64_t>* progress = nullptr; // when set, counts the bytes read
};

// Reads from read until it ends, fails, or plan.most bytes have come, a
// slice at a time. A full block is grown only once one more byte shows that
// the source goes on. Where the size is not known and untouched memory costs
// nothing, the first block is one for plan.most bytes, which never grows;
// where that cannot be had, or memory is charged at once, the first block
// is small. On a failure a plaintext block is wiped and released.
BlockRead read_into_block(const ReadSome& read, const BlockReadPlan& plan);
