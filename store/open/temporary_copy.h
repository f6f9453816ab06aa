// A container's payload beyond the memory budget, verified in a copy in the
// temporary file: the first pass copies the payload as it is read, decrypts
// and digests it on the workers and keeps nothing of the plaintext but the
// stored digest and an OR of the padding; only once the verdict is Ok does a
// second pass read the copy back, each slice checked against what the first
// pass noted before it is decrypted again. The second pass either hands the
// data on (ReleaseAll) or gives it in order to whoever pulls (StartData,
// Copy, Settle).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/format/container.h"
#include "store/outcome.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/pipeline/slices.h"
#include "store/source.h"

struct ContainerSource;
class TemporaryFile;

class TemporaryCopy {
public:
    // The payload of the opened source, wanted bytes of it, into temporary,
    // decrypted by copies of start (a keyed context that has not run yet),
    // each slice decrypted added to progress where it is given.
    TemporaryCopy(ContainerSource& source, std::size_t wanted, TemporaryFile& temporary,
                  const BlowfishCbcContext& start, std::atomic<std::uint64_t>* progress);
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    // The first pass, and the verdict on it; the source is closed.
    StoreOutcome Verify();
    // The data's digest, as the container stores it; after Verify is Ok.
    const std::uint8_t* StoredDigest() const { return head + CONTAINER_DIGEST_OFFSET; }

    // The second pass, handing the data to release in order; release_failed
    // tells that release refused some, which ends it.
    StoreOutcome ReleaseAll(const Release& release, bool& release_failed);
    // The second pass, pulled: StartData begins it, Copy gives the next n
    // bytes of the data (false when they are not there), and Settle ends it
    // with what outcome comes to once the copy's own failures count.
    void StartData();
    bool Copy(std::uint8_t* to, std::size_t n);
    StoreOutcome Settle(StoreOutcome outcome);
    // From now on nothing is added to the progress count.
    void StopCounting() { progress = nullptr; }
    // Each pass adds half of each slice to the progress count, so that the
    // count meets the data's size once, at the end of the second pass.
    void CountHalves() { halves = true; }

private:
    // Decrypts a slice of the copy from the ciphertext block before it.
    void Decrypt(std::uint8_t* data, std::size_t size, const std::uint8_t* before);
    SliceRing::Transform CheckAndDecrypt();

    ContainerSource& source;
    TemporaryFile& temporary;
    const BlowfishCbcContext& start;
    std::atomic<std::uint64_t>* progress;
    const std::size_t wanted;
    const std::size_t data_end;
    const std::size_t encrypted;
    const std::size_t decrypters;
    const SliceMemory memory;
    SliceChecks checks;
    std::size_t read = 0; // the payload's bytes in the copy
    bool halves = false;
    bool second_pass = false;
    std::uint8_t head[CONTAINER_DATA_OFFSET] = {};
    std::optional<SliceRing> ring; // the second pass, pulled
    std::optional<RingData> data;
};
