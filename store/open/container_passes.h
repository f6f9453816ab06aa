// dec's one engine, for every container it reads (dec, check, rekey, at any
// size): the payload in two passes over a few slices of memory, or the first
// pass alone. The first reads it, decrypts and digests it on the workers and
// keeps nothing of the plaintext but the stored digest and an OR of the
// padding; each slice's keyed check value is noted as it is read. Only once
// the verdict is Ok does the second pass read the payload again, each slice
// checked against what the first pass noted before it is decrypted again and
// handed on: to a sink (ReleaseAll), or in order to whoever pulls
// (StartData, Copy, Finish, FinalOutcome).
//
// Where the second reading comes from: the container file itself, read
// again from its start; or, for a stream, a copy that the first pass makes
// in the temporary file as it reads. Without a second reading the first pass
// alone is the verdict on the container: nothing of it is kept (check), or,
// for the data held in memory, the first pass reads into a block of the
// whole payload and leaves it there decrypted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/format/container.h"
#include "store/common/outcome.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/pipeline/slices.h"
#include "store/common/source.h"

struct ContainerSource;
class TemporaryFile;

// What the second pass reads.
enum class SecondReading : std::uint8_t {
    None,      // no second pass: a check
    File,      // the container file again (a regular file)
    Temporary, // the copy the first pass made in the temporary file
};

// Where the first pass reads the payload: the few slices of a ring, or a
// block of the whole payload, which keeps it decrypted; held when the block
// holds the payload's bytes already (a stream's, read as its block grew).
struct FirstReadingInto {
    std::uint8_t* block = nullptr;
    bool held = false;
};

class ContainerPasses {
public:
    // wanted bytes of the opened source's payload, decrypted by copies of
    // start (a keyed context that has not run yet), each slice decrypted
    // added to progress where it is given. temporary is where the copy goes
    // for SecondReading::Temporary, else unused; into a block only without a
    // second reading.
    // alone: no worker threads, whatever the size (other readings share the
    // cores).
    ContainerPasses(ContainerSource& source, std::size_t wanted, const BlowfishCbcContext& start,
                    std::atomic<std::uint64_t>* progress, SecondReading second, TemporaryFile* temporary = nullptr,
                    FirstReadingInto into = {}, bool alone = false);
    ~ContainerPasses();
    ContainerPasses(const ContainerPasses&) = delete;
    ContainerPasses& operator=(const ContainerPasses&) = delete;

    // The first pass, and the verdict on it. The source stays open only for
    // a second reading of the file itself.
    StoreOutcome Verify();
    // Before Verify, for salvage alone: the data's bytes handed to release
    // as the first pass decrypts them, in order and unverified, as far as
    // whole blocks came; release_failed tells that it refused some, which
    // ends the pass. released counts what it took.
    void ReleaseUnverified(const Release& release, bool& release_failed, std::uint64_t& released)
    {
        unverified = &release;
        unverified_failed = &release_failed;
        unverified_count = &released;
    }
    // The data's digest, as the container stores it; after Verify is Ok.
    const std::uint8_t* StoredDigest() const { return head + CONTAINER_DIGEST_OFFSET; }
    // After Verify into a block: how far from its start the block may have
    // been written, which is what to wipe (the rest of a stream's block was
    // never touched).
    std::size_t Touched() const { return touched; }

    // The second pass, handing the data to release in order; release_failed
    // tells that release refused some, which ends it.
    StoreOutcome ReleaseAll(const Release& release, bool& release_failed);
    // The second pass, pulled: StartData begins it, Copy gives the next n
    // bytes of the data (false when they are not there), Finish ends the
    // reading (the source is closed) and tells whether all of it came back
    // as the first pass read it, and FinalOutcome gives what outcome comes to once
    // the second reading's own failures count.
    void StartData();
    bool Copy(std::uint8_t* to, std::size_t n);
    bool Finish();
    StoreOutcome FinalOutcome(StoreOutcome outcome);
    // Between the passes of a file read twice: the file is let go, then
    // taken back by its name, unlocked as every second reading is; the
    // second pass finds out whether it still holds what the first read.
    void CloseForNow();
    void Reopen();
    // From now on nothing is added to the progress count.
    void StopCounting() { progress = nullptr; }
    // Each pass adds half of each slice to the progress count, so that the
    // count meets the data's size once, at the end of the second pass.
    void CountHalves() { halves = true; }

private:
    // Decrypts a slice from the ciphertext block before it.
    void Decrypt(std::uint8_t* data, std::size_t size, const std::uint8_t* before);
    SliceRing::Transform CheckAndDecrypt();
    // The filling of the first pass: the source read, and copied where the
    // copy is the second reading.
    SliceRing::Fill FirstReading(bool& temporary_failed);
    // The filling of the second pass, once the file is found as the first
    // pass left it (its header read again and the same); false when it is
    // not, or cannot be read from its start.
    bool SecondFill(SliceRing::Fill& fill);
    // Whether a file read again still has the size its verifying reading
    // found (its bytes are checked slice by slice); true for every other
    // second reading.
    bool SizeAsVerified() const;
    // The outcome of a second pass that ended, however it ended.
    StoreOutcome SecondOutcome(bool ring_failed) const;

    ContainerSource& source;
    TemporaryFile* const temporary;
    const SecondReading second;
    const BlowfishCbcContext& start;
    std::atomic<std::uint64_t>* progress;
    const FirstReadingInto into;
    const std::size_t wanted;
    const std::size_t data_end;
    const std::size_t encrypted;
    const bool threads;                  // more than a slice: the workers pay for themselves
    const std::size_t decrypters;        // the first pass's, beside the digest
    const std::size_t second_decrypters; // the second's, with no digest to wait for
    const SliceMemory memory;
    SliceChecks checks;
    std::size_t read = 0; // the payload's bytes the first pass read
    std::size_t touched = 0; // how far the first pass may have written into a block
    bool halves = false;
    bool second_pass = false;
    bool reread_differs = false; // the file came back other than the first pass read it
    bool reread_failed = false;  // reading it again failed with an error
    bool finished = false;       // the pulled second pass has ended
    std::uint8_t head[CONTAINER_DATA_OFFSET] = {};
    std::optional<SliceRing> ring; // the second pass, pulled
    std::optional<RingData> data;
    const Release* unverified = nullptr; // salvage's sink, in the first pass
    bool* unverified_failed = nullptr;
    std::uint64_t* unverified_count = nullptr;
};
