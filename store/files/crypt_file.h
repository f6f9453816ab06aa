// The container file handle, on the system's own descriptors (no stdio
// buffers). Reading opens the file as it is; a pipe, a FIFO or a device is
// read as a stream whose size is unknown.
//
// Writing never touches an existing regular file until the new container is
// complete and synced: the bytes go to a staging file beside it, which has
// no name while it is written where the system allows (O_TMPFILE on Linux),
// and which every way out but Commit removes. Commit then moves it over the
// target. Where a move would not keep the target what it is (another owner,
// hard links, attributes that cannot be copied, a rename that is refused),
// the complete staged container is copied into the target in place instead.
// A target that is not a regular file (a FIFO, a device, a pipe named by
// /dev/stdout or /dev/fd/N) is written where it is.
//
// Other runs share the file, and take turns through file_lock.h. A reader
// holds the readers' lock only while it verifies, so that an in-place copy
// is never seen half done by what decides; what it reads after that is
// checked against what it verified, never waited for. Commit takes the
// writer's turn at what the path names and checks again, in it, what Open
// saw: the same file (or still none), still a container or empty where only
// those may be replaced, and for a file rewritten from its own contents,
// unchanged since it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/files/file_lock.h"

class SignalHold;

// The first bytes that tell the kind of file the caller may replace (a
// container's magic), as the caller hands them in; at most MOST bytes.
struct FileHead {
    static constexpr std::size_t MOST = 8;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

    // Whether the n bytes read from a file's start are this head.
    bool Begins(const std::uint8_t* read, std::size_t n) const;
};

// What tells one file from another and whether its bytes changed: compared
// at a commit with what a run saw earlier. A new link, a mode or an access
// time changes none of it: they change no byte a run reads.
struct FileState {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;    // the inode, or the file ID on Windows
    std::int64_t size = 0;
    std::int64_t modified = 0; // the last write, in ns

    bool SameFile(const FileState& other) const
    {
        return exists == other.exists && (!exists || (device == other.device && file == other.file));
    }
    bool Unchanged(const FileState& other) const
    {
        return SameFile(other) && size == other.size && modified == other.modified;
    }
};

class CryptFile {
public:
    CryptFile() = default;
    ~CryptFile();
    CryptFile(const CryptFile&) = delete;
    CryptFile& operator=(const CryptFile&) = delete;

    // 1 when the file is open, else 0, with Error() telling why where the
    // system gave a reason (on Windows a refusal of its own gives none). For
    // writing: a symbolic link is followed to the file it
    // names; a regular file that the user may not write is refused; an
    // empty path or a directory is refused.
    int Open(const char* path, bool for_write);
    // Standard input for reading (a stream, unless it is a regular file read
    // from its start), or standard output for writing, where it is.
    int OpenStandardStream(bool for_write);
    // Reads up to count bytes; count receives how many came. 1 if all came;
    // ReadFailed tells an error from the end of the file.
    int Read(void* buffer, std::int32_t& count);
    // 1 if the file took all count bytes.
    int Write(const void* buffer, std::int32_t count);
    // Writing only: syncs the staged container and puts it in place. 1 when
    // the target holds the new container; 0 when it holds what it held
    // before, and no staging file is left. Only a failure in the middle of
    // an in-place copy leaves the target otherwise; the complete new
    // container then stays beside it under a hidden name. After a 1 the process's
    // terminating signals stay held until it ends: the container is in
    // place, and a late signal must not turn that success into a failure.
    int Commit();
    // Closes the file; an uncommitted staging file is removed.
    void Close();

    // Reading a regular file: waits for the readers' lock (file_lock.h),
    // which another run's commit excludes, and keeps it until Unlock or
    // Close; then state receives what the file is now. False, with the file
    // closed, where the lock or the state cannot be had; a file system
    // without locks is read unlocked.
    bool LockForReading(FileState& state);
    // Lets go of the readers' lock once what it guarded is decided: a
    // writer may then go on, and what is read after this is checked
    // against what was verified.
    void Unlock();
    // Reading a regular file: back to its first byte; false where it cannot.
    bool Rewind();
    // Reading: what the file is now, as LockForReading gives it; false
    // where the system does not tell.
    bool StateNow(FileState& state) const;
    // Before Commit: the target must still be the file that state describes,
    // unchanged (the one this run read its data from), or nothing is replaced.
    void ReplaceOnlyUnchanged(const FileState& state)
    {
        expected = state;
        expect_unchanged = true;
    }
    // Why a Commit that answered 0 left the target alone because of another
    // process: None where it failed for a reason of its own.
    enum class Conflict : std::uint8_t {
        None,
        Replaced, // the path names another file than at Open, or one appeared where none was
        Changed,  // the file was written since it was read
        Refused,  // it now holds what ReplaceOnlyBeginningWith or ReplaceOnlyEmpty refuses
        LockFileStays, // no file locks here, and another run's lock file stayed in the way
    };
    Conflict CommitConflict() const { return conflict; }

    // Before Open for writing: an existing regular file that holds bytes and
    // does not begin with head (which must outlive the file) is refused, not
    // replaced; Open then fails with RefusedOther true. One whose first bytes
    // cannot be read fails Open with the system's reason.
    void ReplaceOnlyBeginningWith(const FileHead& head) { replaceable_head = head; }
    // The same for any regular file that holds bytes (the data dec writes).
    void ReplaceOnlyEmpty(bool only) { only_empty = only; }
    // Before Open for reading: anything but a regular file (a FIFO, a
    // device, a pipe behind /dev/stdin) is refused before it is opened, so
    // that a FIFO is never waited on; Open then fails with RefusedOther true.
    void RefuseAllButRegular(bool only) { only_regular = only; }
    bool RefusedOther() const { return refused_other; }

    // The size measured by Open for reading; -1 for a stream (a pipe, a
    // FIFO, a device), whose size is known only once it has been read.
    std::int64_t Size() const { return size; }
    // Whether a read ended with an error rather than at the end of the file.
    bool ReadFailed() const { return read_failed; }
    // The system's reason (an errno value) for the last of this file's
    // operations that failed; 0 when none did, or the failure was not the
    // system's.
    int Error() const { return error; }

private:
    // How Commit puts the container in place.
    enum class Placement : std::uint8_t {
        Direct,  // the target itself is being written (not a regular file)
        Replace, // the staging file is renamed over the target
        InPlace, // the staging file is copied into the target
    };

    // The system-specific halves of Open.
    int OpenForReading(const char* path);
    int OpenForWriting(const char* path);
    int OpenDirect(const char* path);
    // The system-specific halves of Commit.
    int CommitDirect();
    int CommitReplace();
    int CommitInPlace();
    // POSIX: gives the complete staged container a hidden name beside the
    // target (its own, where it has one), and copies it into the target
    // while the name keeps it safe.
    bool NameStaged(std::string& name);
    int CopyInPlace(const std::string& name, SignalHold& held);
    // POSIX: fills st for the open fd; false, with the file closed and errno
    // saying why, when it failed to open, or is a directory.
    bool StatNotDirectory(struct stat& st);
    // Keeps errno as the reason of the failure at hand, closes, answers 0.
    int Failed();
    // The readers' half of LockForReading: false, the file closed, where the
    // lock failed.
    bool TakeReadersLock();
    // Ends a Commit that found the target other than this run may replace
    // (conflict says how): closes, answers 0.
    int Conflicted();
    // Ends a Commit that had no writer's turn: another run's lock file
    // stayed (a conflict), or the lock failed (errno).
    int LockRefused();
    // Whether the commit must read the head of the file now there to tell
    // whether it may be replaced.
    bool HeadNeeded(const FileState& now) const;
    // POSIX: puts the complete staged container at the target's name where
    // no file had it, failing with EEXIST where one has appeared since.
    bool CreateTarget();
    // Under the target's exclusive lock, at the commit: whether the file the
    // path holds now (replaceable_begins: it begins with the head that may be
    // replaced) may still be replaced; conflict says why not.
    bool StillReplaceable(const FileState& now, bool replaceable_begins);
    // Whether the file at path begins with the head that may be replaced, read now.
    bool BeginsWithReplaceableHead(const std::string& path) const;
    // After a write: hands what is staged so far to the disk where the
    // system lets it start early.
    void StartWriteback();

    int fd = -1; // the open file, or the staging file while writing
    std::int64_t size = -1;
    bool read_failed = false;
    int error = 0;

    Placement placement = Placement::Direct;
    std::string target;      // where Commit puts the container
    std::string temp;        // a named staging file, where one had to be named
    int target_fd = -1;      // the target, opened for an in-place copy
    int directory_fd = -1;   // POSIX: the staging directory, to sync once the container is in place
    std::int64_t written = 0; // bytes written
    std::int64_t flushed = 0; // bytes already handed to the disk
    FileHead replaceable_head; // what a file that may be replaced begins with; none: any
    bool only_empty = false;
    bool only_regular = false;
    bool refused_other = false;
    bool shared_description = false; // standard input: the caller's open file, never locked here
    bool read_locked = false;        // the readers' lock is held
    WriterTurn turn;                 // the commit's turn at the target
    bool restores_signals = false; // this file set the write signals aside
    FileState opened;              // the target as Open found it
    FileState expected;            // what ReplaceOnlyUnchanged asks for
    bool expect_unchanged = false;
    Conflict conflict = Conflict::None;
};
