// CryptFile on Linux. A new container is staged in a file without a
// name (O_TMPFILE) in the target's directory, so that nothing is left behind
// however the process ends while it is written; where the file system
// refuses that, in a hidden named file that signals and every failure
// remove. Commit syncs the staged container, names it, renames it over the
// target and syncs the directory, or copies it into the target in place when
// a rename would not keep the target what it is. Terminating signals are
// held from the naming on (system/signals.h), so only SIGKILL or a power cut
// can leave the name.
#include "store/files/crypt_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/format/container.h"
#include "system/descriptors.h"
#include "store/files/file_identity.h"
#include "store/files/file_names.h"
#include "system/os_random.h"
#include "system/signals.h"
#include "store/pipeline/work_units.h"

namespace {

// Best effort: a directory that may not be read cannot be opened to sync,
// and some file systems refuse to sync one.
void sync_directory(int directory_fd)
{
    if (directory_fd >= 0) {
        fsync(directory_fd);
    }
}

// Gives the unnamed staging file fd the name; false with errno otherwise.
bool link_unnamed(int fd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc, a privileged process can still link the descriptor itself.
    return errno == ENOENT && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// What the first bytes of the regular file at path say of it.
enum class Head : std::uint8_t {
    Container,  // the container's magic
    Other,      // anything else, or too short for the magic
    Unreadable, // it cannot be read to tell; errno says why
};
Head read_head(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Head::Unreadable;
    }
    std::uint8_t head[CONTAINER_MAGIC_SIZE] = {};
    const long n = read_descriptor(fd, head, sizeof head);
    const int why = errno;
    close(fd);
    errno = why;
    if (n < 0) {
        return Head::Unreadable;
    }
    return n == CONTAINER_MAGIC_SIZE && std::memcmp(head, CONTAINER_MAGIC, sizeof head) == 0 ? Head::Container
                                                                                              : Head::Other;
}

// Waits until the readers of a pipe or FIFO have taken every byte written to
// it: a write that filled the pipe's buffer says nothing of whether anyone
// read it. False when the last reader goes away with bytes left unread.
bool wait_until_drained(int fd)
{
    constexpr int POLL_MS = 10;
    for (;;) {
        int pending = 0;
        if (ioctl(fd, FIONREAD, &pending) != 0 || pending == 0) {
            return true; // all taken, or no way to tell beyond the writes' success
        }
        pollfd p{fd, 0, 0};
        if (poll(&p, 1, POLL_MS) > 0 && (p.revents & POLLERR) != 0) {
            return ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        }
    }
}

} // namespace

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
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (!StatNotDirectory(st)) {
        return 0;
    }
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    return 1;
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
        placement = Placement::Direct;
    } else {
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
    if (exists && only_containers && st.st_size > 0) {
        const Head head = read_head(target);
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
    // Never readable by more people than the target is: a replaced file's
    // own mode comes once its owner is settled, below.
    const mode_t allowed = exists ? (st.st_mode & 0666) : 0666;
    fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, allowed);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a hidden name that signals and failures remove.
        std::string name = hidden_prefix(target) + "XXXXXX";
        const SignalHold held; // nothing between creating and recording it
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            temp = std::move(name);
            remove_on_signal(temp.c_str());
            // mkostemp creates 0600; a container gets what a plain create gives.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, allowed & ~mask);
        }
    }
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

int CryptFile::CommitDirect()
{
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ok = fsync(fd) == 0;
    }
    if (ok && S_ISFIFO(st.st_mode)) {
        ok = wait_until_drained(fd);
        if (!ok) {
            errno = EPIPE; // the reader went away with bytes unread
        }
    }
    ok = close(fd) == 0 && ok;
    fd = -1;
    if (!ok) {
        return Failed();
    }
    Close();
    return 1;
}

bool CryptFile::NameStaged(std::string& name)
{
    if (!temp.empty()) {
        name = temp;
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = hidden_name(target);
        if (link_unnamed(fd, name)) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return false;
}

int CryptFile::CommitReplace()
{
    if (fsync(fd) != 0) {
        return Failed();
    }
    {
        SignalHold held;
        // Named only now that it is complete, and renamed at once.
        std::string name;
        if (!NameStaged(name)) {
            return Failed();
        }
        if (rename(name.c_str(), target.c_str()) == 0) {
            held.KeepUntilExit();
            if (!temp.empty()) {
                forget_on_signal();
                temp.clear();
            }
            sync_directory(directory_fd); // the container is in place whether or not this works
            Close();
            return 1;
        }
        const int why = errno;
        if (name != temp) {
            // An unnamed file, once named, cannot be named again: the name
            // stays, and is removed as a named staging file's is.
            temp = std::move(name);
            remove_on_signal(temp.c_str());
        }
        if ((why != EPERM && why != EACCES) ||
            (target_fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
            errno = why;
            return Failed();
        }
    }
    // Refused (a sticky directory, say), but the target may be written:
    // copied in place instead.
    placement = Placement::InPlace;
    return CommitInPlace();
}

int CryptFile::CommitInPlace()
{
    // Another run copying into the same file waits until this one is done,
    // so that the file ends as one whole container. The wait comes before
    // the signals are held: until the copy begins, a signal ends the run
    // with the target untouched and nothing beside it.
    while (flock(target_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Failed();
        }
    }
    SignalHold held;
    std::string name;
    if (fsync(fd) != 0 || !NameStaged(name)) {
        return Failed();
    }
    return CopyInPlace(name, held);
}

int CryptFile::CopyInPlace(const std::string& name, SignalHold& held)
{
    // The complete container keeps its name beside the target until the
    // copy is done: whatever cuts the copy off, the new container survives.
    sync_directory(directory_fd);
    // From here the name is not the staging file's to remove on a way out.
    const auto disown_name = [&] {
        if (name == temp) {
            forget_on_signal();
            temp.clear();
        }
    };
    const auto drop_named_copy = [&] {
        if (name != temp) {
            unlink(name.c_str());
        }
    };
    // Room for the whole container first, so that a full disk fails before
    // the target is touched.
    if (fallocate(target_fd, FALLOC_FL_KEEP_SIZE, 0, written) != 0 && (errno == ENOSPC || errno == EFBIG)) {
        error = errno;
        drop_named_copy();
        Close();
        return 0;
    }
    std::unique_ptr<std::uint8_t[]> slice(new (std::nothrow) std::uint8_t[DATA_SLICE]);
    if (slice == nullptr) {
        drop_named_copy();
        Close();
        throw std::bad_alloc(); // the target untouched, nothing left beside it
    }
    bool ok = true;
    bool touched = false; // whether any byte of the target may have changed
    for (std::int64_t at = 0; ok && at < written;) {
        const ssize_t n = pread(fd, slice.get(), DATA_SLICE, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0 && lseek(target_fd, at, SEEK_SET) == at;
        for (ssize_t done = 0; ok && done < n;) {
            const long w = write_once(target_fd, slice.get() + done, static_cast<std::size_t>(n - done));
            ok = w > 0;
            touched = touched || ok;
            done += ok ? w : 0;
        }
        at += n;
    }
    touched = touched || ok; // the truncation and the sync below
    ok = ok && ftruncate(target_fd, written) == 0 && fsync(target_fd) == 0;
    ok = close(std::exchange(target_fd, -1)) == 0 && ok; // and the lock goes
    if (!ok) {
        error = errno;
        if (touched) {
            disown_name(); // kept: the target may hold part of the container
        } else {
            drop_named_copy(); // the target is as it was: nothing to recover
        }
        Close();
        return 0;
    }
    held.KeepUntilExit();
    unlink(name.c_str());
    disown_name();
    Close();
    return 1;
}

void CryptFile::Close()
{
    const int why = errno; // the reason of the failure that closes, for its message
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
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
        forget_on_signal();
        temp.clear();
    }
    restore_write_signals();
    errno = why;
}
