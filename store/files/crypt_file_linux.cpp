// CryptFile on Linux: opening a file to read and its readers' lock, and
// opening a target to write. A new container is staged in a file without a
// name (O_TMPFILE) in the target's directory, so that nothing is left behind
// however the process ends while it is written; where the file system
// refuses that, in a hidden named file that signals and every failure
// remove. Where it will be put in place (renamed over the target, or copied
// into it where a rename would not keep the target what it is) is settled
// here; the commit itself is in crypt_file_commit_linux.cpp.
#include "store/files/crypt_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/descriptors.h"
#include "store/files/file_identity.h"
#include "store/files/file_lock.h"
#include "store/files/file_names.h"
#include "store/files/unnamed_file.h"
#include "system/signals.h"

namespace {

// What the first bytes of the regular file at path say of it.
enum class Head : std::uint8_t {
    Replaceable, // the head that may be replaced
    Other,      // anything else, or too short for it
    Unreadable, // it cannot be read to tell; errno says why
};
Head read_head(const std::string& path, const FileHead& replaceable_head)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Head::Unreadable;
    }
    std::uint8_t head[FileHead::MOST] = {};
    const long n = read_descriptor(fd, head, replaceable_head.size);
    const int why = errno;
    close(fd);
    errno = why;
    if (n < 0) {
        return Head::Unreadable;
    }
    return replaceable_head.Begins(head, static_cast<std::size_t>(n)) ? Head::Replaceable : Head::Other;
}

} // namespace

bool CryptFile::BeginsWithReplaceableHead(const std::string& path) const
{
    return read_head(path, replaceable_head) == Head::Replaceable;
}

bool CryptFile::StatNotDirectory(struct stat& st)
{
    if (fd < 0) {
        Failed(); // the open's reason
        return false;
    }
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
        }
        Failed();
        return false;
    }
    return true;
}

int CryptFile::OpenForReading(const char* path)
{
    struct stat st {};
    if (only_regular && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        refused_other = true;
        errno = 0;
        return Failed();
    }
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (!StatNotDirectory(st)) {
        return 0;
    }
    if (only_regular && !S_ISREG(st.st_mode)) {
        refused_other = true;
        errno = 0;
        return Failed();
    }
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    return 1;
}

bool CryptFile::Rewind()
{
    return fd >= 0 && lseek(fd, 0, SEEK_SET) == 0;
}

bool CryptFile::StateNow(FileState& state) const
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        return false;
    }
    state = file_state(st);
    return true;
}

bool CryptFile::LockForReading(FileState& state)
{
    if (!TakeReadersLock()) {
        return false;
    }
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        Failed();
        return false;
    }
    state = file_state(st);
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    return true;
}

int CryptFile::OpenStandardStream(bool for_write)
{
    fd = fcntl(for_write ? STDOUT_FILENO : STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    struct stat st {};
    if (!StatNotDirectory(st)) {
        return 0;
    }
    if (for_write) {
        ignore_write_signals(true);
        restores_signals = true;
        placement = Placement::Direct;
    } else {
        shared_description = true;
        size = S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }
    return 1;
}

void CryptFile::StartWriteback()
{
    // Start the disk on what is staged so far, so that the sync in Commit
    // waits for the last slice only.
    constexpr std::int64_t WRITEBACK_STEP = std::int64_t{8} << 20;
    if (placement != Placement::Direct && written - flushed >= WRITEBACK_STEP) {
        sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
        flushed = written;
    }
}

int CryptFile::OpenDirect(const char* path)
{
    // The container alone: a regular file reopened through /dev/fd is
    // emptied first; a FIFO waits here for its reader.
    ignore_write_signals(true);
    restores_signals = true;
    fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Failed();
    }
    placement = Placement::Direct;
    return 1;
}

int CryptFile::OpenForWriting(const char* path)
{
    struct stat given {};
    const bool exists = stat(path, &given) == 0;
    if (!exists && errno != ENOENT) {
        return Failed();
    }
    if (exists && S_ISDIR(given.st_mode)) {
        errno = EISDIR;
        return Failed();
    }
    if (exists && !S_ISREG(given.st_mode)) {
        return OpenDirect(path); // a FIFO, a device, a pipe behind /dev/fd/N
    }
    target = resolve_links(path);
    struct stat st {};
    if (exists && (stat(target.c_str(), &st) != 0 || st.st_dev != given.st_dev || st.st_ino != given.st_ino)) {
        // Reachable only through a descriptor (/dev/stdout of a file that
        // has no name left): nowhere to stage it beside.
        target.clear();
        return OpenDirect(path);
    }
    if (base_of(target).empty()) {
        errno = ENOENT; // "" and "dir/" name no file to create
        return Failed();
    }
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failed();
    }
    if (exists && only_empty && st.st_size > 0) {
        refused_other = true;
        errno = 0;
        return Failed();
    }
    if (exists && replaceable_head.size > 0 && st.st_size > 0) {
        const Head head = read_head(target, replaceable_head);
        if (head == Head::Unreadable) {
            return Failed(); // the system's reason, not a verdict on what it holds
        }
        if (head == Head::Other) {
            refused_other = true;
            errno = 0;
            return Failed();
        }
    }

    const std::string dir = directory_of(target);
    // Opened now, so that nothing after the rename needs a path or memory.
    directory_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ignore_write_signals(false);
    restores_signals = true;
    opened = exists ? file_state(st) : FileState{};
    // Never readable by more people than the target is: a replaced file's
    // own mode comes once its owner is settled, below.
    const mode_t allowed = exists ? (st.st_mode & 0666) : 0666;
    // No unnamed files here: a hidden name that signals and failures remove.
    fd = create_unnamed(dir, hidden_prefix(target) + "XXXXXX", allowed, [this, allowed](int made, std::string& name) {
        temp = std::move(name);
        remove_on_signal(temp.c_str());
        // mkostemp creates 0600; a container gets what a plain create gives.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(made, allowed & ~mask);
        return true;
    });
    if (fd < 0) {
        return Failed();
    }

    placement = Placement::Replace;
    if (exists && (st.st_nlink > 1 || !keep_attributes(fd, target, st))) {
        // A rename would break a hard link or lose the owner or an
        // attribute: the staged container will be copied into the target.
        placement = Placement::InPlace;
        target_fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (target_fd < 0) {
            return Failed();
        }
    }
    return 1;
}

void CryptFile::Close()
{
    const int why = errno; // the reason of the failure that closes, for its message
    if (fd >= 0) {
        close(fd); // and its locks go
        fd = -1;
    }
    read_locked = false;
    if (target_fd >= 0) {
        close(target_fd);
        target_fd = -1;
    }
    if (directory_fd >= 0) {
        close(directory_fd);
        directory_fd = -1;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        forget_on_signal(temp.c_str());
        temp.clear();
    }
    turn.End();
    if (restores_signals) {
        restore_write_signals();
        restores_signals = false;
    }
    errno = why;
}
