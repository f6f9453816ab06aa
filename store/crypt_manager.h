// CryptManager: the key derived from a password, the block operations, the
// whole-file operations EncryptAndStore and LoadAndDecrypt (the only code of
// the store that ends the process), and the routes the front end's commands
// take, each answering how it ended: Seal, Open, OpenInto, Check and Rekey
// (the layout of a container in store/format/container.h).
//
// What the format gives: a wrong password or a damaged container is detected
// by the MD5 of the data stored inside the ciphertext. What it does not give:
// the key is an unsalted MD5 of the password, so weak passwords fall to
// guessing, and the digest is no authentication against deliberate forgery.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/files/crypt_file.h"
#include "store/format/container.h"
#include "store/common/outcome.h"
#include "store/common/source.h"

class ArrivalDigest;
class SealSource;
class TemporaryFile;

// A container opened for reading (dec, check, rekey), its header read and judged.
struct ContainerSource {
    CryptFile file;
    const char* path = nullptr; // as given, for messages
    std::int32_t stored = 0;    // the data length that the header states
    bool accept_cut = false;    // a header that claims more than the file holds is read as far as it goes (salvage)
    bool reading = false;       // BeginReading has run
    FileState state;            // a regular file as it was when its reading began

    // Whether a regular file's bytes moved since its reading began (its
    // size or its last write): a reading that failed then says the file
    // changed, not that the password or the container is wrong.
    bool ChangedSinceBegun() const
    {
        FileState now;
        return reading && file.Size() >= 0 && state.exists && file.StateNow(now) && !now.Unchanged(state);
    }
};

// What the front end tells the store of a run; the store chooses the route
// from it: the data held in memory, or beyond the budget read twice from a
// regular file or passed through a temporary file.
struct RunPlan {
    const char* path = nullptr;      // the file as given ("-" for a standard stream)
    std::uint64_t budget = 0;        // the most data held in memory
    std::string temporary_directory; // the place the user names for a temporary file; "" for none
    bool beside_others = false;      // other runs share the cores: the reading takes no workers of its own
    // The meter's stage: its name, the bytes it counts (0 when not known),
    // and what it does once they are all counted (null for nothing more).
    std::function<void(const char* stage, std::uint64_t total, const char* then)> stage;

    // Tells the meter of a new stage, where there is one.
    void Stage(const char* name, std::uint64_t total, const char* then) const
    {
        if (stage) {
            stage(name, total, then);
        }
    }
};

// How a run of the store ended: the outcome, the system's reason (an errno
// value, 0 for none) and what the outcome names, where it names something
// other than the path the run was given.
struct StoreEnd {
    StoreOutcome outcome = StoreOutcome::Ok;
    int error = 0;
    std::string named;
    bool empty = false; // enc sealed no data
};

// Reads the whole of a source into one block (released with std::free), as
// read_all_stdin does: length receives the count; with digest, every
// arrival is announced to it; no more than budget + 1 bytes are read, and
// beyond tells that they all came. error receives a failed read's reason.
using ReadAll = std::function<StoreOutcome(std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest,
                                           int& error, std::size_t budget, bool& beyond)>;

// The data enc seals: standard input, as the front end reads it.
struct SealInput {
    ReadAll read_all;              // the whole of it into memory
    ReadSome read;                 // one read, for what goes on past the budget
    int descriptor = 0;            // what read reads, for a wait that can be ended
    std::size_t regular_size = 0;  // what a regular file holds past where it stands; 0 for a stream
    Rewind rewind;                 // back to where it stood; empty where it cannot be read again
};

// Everything of a source in one block, as ReadAll gives it, from read: sized
// is what a regular file holds (0 when not known); progress, when given,
// counts the bytes read. Every block it outgrows is overwritten with 0xCB.
StoreOutcome read_input_block(const ReadSome& read, std::size_t sized, std::atomic<std::uint64_t>* progress,
                              std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest, int& error,
                              std::size_t budget, bool& beyond);

class CryptManager {
public:
    CryptManager() = default;
    // Zero-fills the key, then releases any cipher context.
    ~CryptManager();
    CryptManager(const CryptManager&) = delete;
    CryptManager& operator=(const CryptManager&) = delete;

    // Derives the key from the password's bytes up to its terminating zero.
    // Always 1.
    int Init(const char* password);
    // Whether Init has given it a key.
    bool Keyed() const { return keyed; }
    // The key of other, for a manager that works beside it on another file.
    void KeyLike(const CryptManager& other);
    // The most memory one Check holds, whatever the container's size.
    static std::uint64_t CheckHolds();

    // Where the whole-file operations add the bytes they have sealed or read,
    // a slice at a time, for a meter to follow; null for none.
    void SetProgress(std::atomic<std::uint64_t>* counter) { progress = counter; }

    // Replaces the cipher context with a new one for the key; 1 if one exists.
    int RenewContext(const std::uint8_t* key, std::uint32_t length);
    // One block through the current context; 0 when there is none.
    int EncryptBlock(std::uint8_t out[8], const std::uint8_t* in, std::int32_t n);
    int DecryptBlock(std::uint8_t out[8], const std::uint8_t in[8]);

    // Encrypts length bytes in place as one chain from a fresh context. The
    // last block is written whole, so buffer must hold length rounded up to a
    // multiple of 8. 0 for a length of 0 or when no context can be made.
    int Encrypt(std::uint8_t* buffer, std::int32_t length);
    // Decrypts the whole blocks of length bytes in place from a fresh
    // context; a final part of 1 to 7 bytes stays as it is. 0 as Encrypt.
    int Decrypt(std::uint8_t* buffer, std::int32_t length);

    // Opens path for EncryptAndStore before anything is read or asked for.
    // Needs no key. With only_containers, an existing regular file that
    // holds bytes and does not begin with the container's magic is refused
    // (EncNotContainer) and left alone.
    static StoreOutcome OpenTarget(CryptFile& target, const char* path, bool only_containers = false);
    // OpenTarget, then data[0..length) sealed into the target. Returns 1
    // once the container is in place; every failure ends the process with
    // its outcome (store_failed), once the key, the context and every work
    // buffer are wiped, leaving any earlier file at the target as it was.
    // The data's MD5 comes from digest when it was announced exactly this
    // data, else is taken here.
    int EncryptAndStore(const std::uint8_t* data, std::int32_t length, const char* path,
                        ArrivalDigest* digest = nullptr);
    // The sealing of EncryptAndStore into an opened target, answering
    // instead of ending the process.
    StoreOutcome TryEncryptAndStore(const std::uint8_t* data, std::int32_t length, CryptFile& target,
                                    ArrivalDigest* digest = nullptr);

    // Opens the container at path and judges its header. Needs no key, so a
    // file that cannot be opened or read, or cannot hold a container, is
    // found before a password is asked for.
    // With file_only, anything but a regular file is refused (NotAFile)
    // before it is opened.
    static StoreOutcome OpenContainer(ContainerSource& source, const char* path, bool file_only = false);
    // The same on standard input (path "-" on the command line), named by
    // name in messages.
    static StoreOutcome OpenStandardContainer(ContainerSource& source, const char* name);
    // OpenTarget on standard output, written where it is.
    static StoreOutcome OpenStandardTarget(CryptFile& target);
    // Opens path for the data dec writes (--output): staged beside it and
    // put in place only once every byte is verified and written. Without
    // replace, an existing regular file that holds bytes is refused
    // (OutputRefused) and left alone.
    static StoreOutcome OpenOutput(CryptFile& output, const char* path, bool replace);
    // OpenContainer, then the container decrypted and its verified data
    // returned in a buffer (length bytes, then a zero byte) that the caller
    // owns and releases with std::free; *length receives the count. Every
    // failure ends the process with its outcome (store_failed), once the
    // key, the context and the payload are wiped.
    std::uint8_t* LoadAndDecrypt(std::int32_t* length, const char* path);
    // The decrypting of LoadAndDecrypt from an opened container, answering
    // instead of ending the process: on Ok, data and length as above;
    // otherwise data stays null and nothing is left. A regular file is read
    // no further than the stored length needs, a stream (a pipe, a FIFO) to
    // its end or as far as that; nothing is returned before the whole
    // container is decrypted and its digest verified.
    StoreOutcome TryLoadAndDecrypt(std::uint8_t*& data, std::int32_t& length, ContainerSource& source);

    // enc: all of input sealed into the opened target, along the route the
    // plan asks for: within the budget held in memory, as EncryptAndStore
    // holds it; beyond it a regular file read twice, a stream passed through
    // a temporary file. Every failure is answered, the target left as it was.
    StoreEnd Seal(const SealInput& input, const RunPlan& plan, CryptFile& target);
    // dec: the opened container verified, and only then its data handed to
    // release in order. The route is the store's: a stream within the budget
    // held in memory, as LoadAndDecrypt holds it, and released in one call; a
    // regular file beyond the budget or larger than READ_TWICE_FROM read
    // twice, a first pass verifying it and the second releasing each slice
    // once it has come back as the first pass read it; a stream beyond the
    // budget verified in a copy in a temporary file and released from there.
    // Every failure is answered; nothing unverified is released.
    StoreEnd Open(ContainerSource& source, const RunPlan& plan, const Release& release);
    // The opened container verified and nothing of its data kept or
    // released: the first pass alone, in the few slices of the workers at
    // any size, from a file or a stream.
    StoreEnd Check(ContainerSource& source, const RunPlan& plan);
    // Open into the opened output file, put in place once all of the data
    // is in it; on any failure the output's earlier file stays as it was,
    // and nothing is left beside it.
    StoreEnd OpenInto(ContainerSource& source, const RunPlan& plan, CryptFile& output);
    // salvage: the data of the opened container written into the opened
    // output file as the one pass decrypts it, unverified, as far as the
    // container holds it (the whole blocks before a cut), and the file put in
    // place however the digest turns out: Ok where it matches, else Salvaged
    // (the padding says the password is right) or SalvagedUnsure (nothing
    // tells, or the container is cut short), with written telling the bytes. Where the padding
    // says the password is wrong, nothing is put in place (WrongPasswordLikely);
    // on every other failure the output's earlier file stays as it was.
    StoreEnd Salvage(ContainerSource& source, const RunPlan& plan, CryptFile& output, std::uint64_t& written);
    // rekey: the opened container verified under this manager's key and
    // sealed under sealer's into target, opened on the same file, which is
    // put in place only once the new container is complete and all of the
    // data it holds was verified: along Open's route, the data of a file
    // within the budget and READ_TWICE_FROM through memory, of any other
    // read twice, the new container sealed from the second reading. On any failure the file stays as it
    // was.
    // renew is called once the old container is verified, before anything
    // of the new one is made, with the container let go meanwhile (no lock
    // is held while a password is typed): it keys sealer, and false ends the
    // run there, with Ok and nothing replaced (the caller knows why).
    StoreEnd Rekey(ContainerSource& source, const RunPlan& plan, CryptManager& sealer, CryptFile& target,
                   const std::function<bool()>& renew);

private:
    // Copies the next n bytes of the data to be sealed, in order; false when
    // they are not there.
    using DataCopy = std::function<bool(std::uint8_t* to, std::size_t n)>;

    // How dec reads the opened source (see Open).
    enum class OpenRoute : std::uint8_t { InMemory, ReadTwice, ThroughTemporary };
    static OpenRoute RouteFor(const ContainerSource& source, const RunPlan& plan);
    // dec in two passes (store/open/container_passes.h), answering as
    // TryLoadAndDecrypt does and holding a few slices whatever the size: the
    // second reading is the file itself, or the copy the first pass makes in
    // temporary; nothing is left behind but what temporary takes away when
    // it closes. release_failed tells that release refused some, which ends
    // the second pass.
    StoreOutcome TryLoadInPasses(ContainerSource& source, TemporaryFile* temporary, const Release& release,
                                 bool& release_failed);
    // enc's one pipeline: the source's length and digest, then its data
    // through the chain into the target, committed once the source confirms
    // it; the staging file removed on any failure (store/seal/seal_source.h).
    StoreOutcome SealFrom(SealSource& source, CryptFile& target);
    // Makes the temporary file where the plan says: the place the user
    // names, else beside the file where one can go there, else the system's
    // own; false, with end telling where and why, when it cannot be made.
    static bool MakeTemporary(TemporaryFile& temporary, const RunPlan& plan, StoreEnd& end);
    // The end of an operation beyond the budget: what the temporary file's
    // outcomes name, else error.
    static StoreEnd TemporaryEnd(StoreOutcome outcome, const TemporaryFile& temporary, int error);

    // The one way out of the whole-file operations: wipes the key and the
    // context, then ends the process with the outcome.
    [[noreturn]] void Fail(StoreOutcome outcome, const char* path, int error);
    // Before the payload is read: a regular file's readers' lock, which
    // waits for another run's commit to end and keeps the next one out
    // until the verifying reading is done, its state as it is now, and its
    // header read again under the lock (the file may have been rewritten
    // since it was opened). Once per source.
    static StoreOutcome BeginReading(ContainerSource& source);
    // Commits file: Ok once it holds the new contents; another process's
    // change answered as such, refused where the file now holds what may
    // not be replaced, failed for every other reason.
    static StoreOutcome Commit(CryptFile& file, StoreOutcome refused, StoreOutcome failed);
    // The payload to read from the opened source: what its header claims, as
    // far as a regular file holds it.
    static std::size_t PayloadWanted(const ContainerSource& source);
    // Reads and checks the header of the opened source.file.
    static StoreOutcome CheckHeader(ContainerSource& source);
    // The prefix (random bytes and the digest already in it) and the
    // length bytes of data through the cipher into the file; the commit is
    // the caller's.
    StoreOutcome WriteContainer(const DataCopy& data, std::int32_t length,
                                std::uint8_t prefix[CONTAINER_DATA_OFFSET], CryptFile& file);
    // WriteContainer, the commit after it once verified answers true, and
    // the staging file removed on any failure.
    StoreOutcome SealAndCommit(const DataCopy& data, std::int32_t length, const std::uint8_t digest[MD5_DIGEST_SIZE],
                               CryptFile& file, const std::function<bool()>& verified);
    // Continue the current chain over length bytes in place, as Encrypt and
    // Decrypt do after renewing the context; the whole-file operations call
    // them once per slice of one chain.
    void EncryptRun(std::uint8_t* buffer, std::size_t length);
    void DecryptRun(std::uint8_t* buffer, std::size_t length);
    // Adds n to the progress count, if there is one.
    void Progressed(std::size_t n) const
    {
        if (progress != nullptr) {
            progress->fetch_add(progress_shared ? n - n / FIRST_READING_SHARE : n, std::memory_order_relaxed);
        }
    }

    std::atomic<std::uint64_t>* progress = nullptr;
    // The chain adds most of what it seals to the count: a source read twice
    // adds the rest as it is first read, so the data counts once. The first
    // reading takes an eighth, about its share of the time beside the chain,
    // so the time left stays close all along.
    static constexpr std::size_t FIRST_READING_SHARE = 8;
    bool progress_shared = false;
    BlowfishCbcContext* context = nullptr;
    std::uint8_t key[MD5_DIGEST_SIZE] = {};
    bool keyed = false;
};
