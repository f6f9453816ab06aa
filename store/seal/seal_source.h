// Where enc's data comes from, as its one pipeline takes it: first the
// length and the digest, then the data in order for the chain, then a word
// on whether what the chain took is what was digested. Three kinds: data
// held in memory, digested as it arrived; a regular file read a second
// time; and a stream passed through the temporary file under a key made for
// the run, once it has outgrown the budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/blowfish.h"
#include "crypto/md5.h"
#include "store/format/data_digest.h"
#include "store/common/outcome.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/pipeline/slices.h"
#include "store/common/source.h"

class ArrivalDigest;
class InputWait;
class TemporaryFile;

class SealSource {
public:
    virtual ~SealSource() = default;
    // The data's length and its MD5: Ok, or what ends the run before
    // anything is written.
    virtual StoreOutcome LengthAndDigest(std::size_t& length, std::uint8_t digest[MD5_DIGEST_SIZE]) = 0;
    // The next n bytes of the data, in order; false when they are not there.
    virtual bool Copy(std::uint8_t* to, std::size_t n) = 0;
    // Once the chain has taken all of it, before the commit: whether it was
    // the data that LengthAndDigest digested.
    virtual bool TookWhatWasDigested() { return true; }
    // What the pipeline's outcome comes to once the source has ended: the
    // source's own failure counts before what it caused.
    virtual StoreOutcome FinalOutcome(StoreOutcome outcome) { return outcome; }
};

// Data held in memory; digest, when given, has been told of its arrival.
class InMemorySource final : public SealSource {
public:
    InMemorySource(const std::uint8_t* held, std::int32_t count, ArrivalDigest* arrivals)
        : data(held), length(count), digest(arrivals)
    {
    }
    StoreOutcome LengthAndDigest(std::size_t& size, std::uint8_t out[MD5_DIGEST_SIZE]) override;
    bool Copy(std::uint8_t* to, std::size_t n) override;

private:
    const std::uint8_t* const data;
    const std::int32_t length;
    ArrivalDigest* const digest;
    std::size_t at = 0;
};

// A regular file: a first reading takes the length and the digest, rewind
// puts it back, and the second reading is sealed while it is digested
// again; TookWhatWasDigested is false when the two readings differ.
class ReadTwiceSource final : public SealSource {
public:
    // The first reading adds an eighth of each slice to progress, where
    // given; the chain adds the rest (CryptManager::Progressed).
    ReadTwiceSource(ReadSome read, Rewind rewind, std::atomic<std::uint64_t>* progress);
    StoreOutcome LengthAndDigest(std::size_t& length, std::uint8_t digest[MD5_DIGEST_SIZE]) override;
    bool Copy(std::uint8_t* to, std::size_t n) override { return data->Copy(to, n); }
    bool TookWhatWasDigested() override;
    StoreOutcome FinalOutcome(StoreOutcome outcome) override;

private:
    // The filling of a ring by reading, to at most limit bytes, digested on
    // the filling thread where md5 is given.
    SliceRing::Fill Reading(DataDigest* md5, std::size_t limit);

    const ReadSome read;
    const Rewind rewind;
    std::atomic<std::uint64_t>* const progress;
    const SliceMemory memory;
    bool read_failed = false;
    std::uint8_t first[MD5_DIGEST_SIZE] = {};
    DataDigest second;
    std::optional<SliceRing> ring; // the second reading
    std::optional<RingData> data;
};

// A key made for one run and never stored, for the temporary copy of data
// that comes once.
class OneTimeKey {
public:
    // A key with a repeated S-box word, rare as it is, is drawn again.
    OneTimeKey();
    ~OneTimeKey();
    OneTimeKey(const OneTimeKey&) = delete;
    OneTimeKey& operator=(const OneTimeKey&) = delete;
    const BlowfishContext* Context() const { return context; }

private:
    BlowfishContext* context = nullptr;
};

// Data that comes once: block[0..size) came first (running holds its
// digest), the rest comes from read, whose waits wait ends once the
// temporary file has failed. All of it passes into temporary under a
// one-time key, and is read back from there into the chain, each slice only
// once it has come back as it went out. The block is wiped and released
// before the chain begins; block is null afterwards.
class ThroughTemporarySource final : public SealSource {
public:
    ThroughTemporarySource(std::uint8_t*& block, std::size_t capacity, std::size_t size, DataDigest& running, ReadSome read,
                 InputWait& wait, TemporaryFile& temporary);
    StoreOutcome LengthAndDigest(std::size_t& length, std::uint8_t digest[MD5_DIGEST_SIZE]) override;
    bool Copy(std::uint8_t* to, std::size_t n) override { return data->Copy(to, n); }
    StoreOutcome FinalOutcome(StoreOutcome outcome) override;

private:
    std::uint8_t*& block;
    const std::size_t capacity;
    const std::size_t size;
    DataDigest& md5;
    const ReadSome read;
    InputWait& wait;
    TemporaryFile& temporary;
    OneTimeKey once;
    const SliceMemory memory;
    SliceChecks checks;
    std::optional<SliceRing> ring; // the reading back
    std::optional<RingData> data;
};
