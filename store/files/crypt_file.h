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
#pragma once

#include <cstdint>
#include <string>

class SignalHold;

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

    // Before Open for writing: an existing regular file that holds bytes and
    // does not begin with the container's magic is refused, not replaced;
    // Open then fails with RefusedOther true. One whose first bytes cannot be
    // read fails Open with the system's reason.
    void ReplaceOnlyContainers(bool only) { only_containers = only; }
    // The same for any regular file that holds bytes (the data dec writes).
    void ReplaceOnlyEmpty(bool only) { only_empty = only; }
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
    bool only_containers = false;
    bool only_empty = false;
    bool refused_other = false;
};
