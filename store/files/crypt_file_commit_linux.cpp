// CryptFile's commit on Linux: the staged container synced, named, renamed
// over the target and the directory synced; or copied into the target in
// place, under the target's lock, where a rename would not keep the target
// what it is. Terminating signals are held from the naming on
// (system/signals.h), so only SIGKILL or a power cut can leave the name.
#include "store/files/crypt_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/files/file_identity.h"
#include "store/files/file_lock.h"
#include "store/files/file_names.h"
#include "store/common/work_units.h"
#include "system/descriptors.h"
#include "system/signals.h"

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

// Whether path still names the open file fd; now receives that file's state
// when it does, and says no file otherwise.
bool still_named(int fd, const std::string& path, FileState& now)
{
    struct stat held {};
    struct stat named {};
    const bool same = fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                      named.st_ino == held.st_ino;
    now = same ? file_state(held) : FileState{};
    return same;
}

constexpr int LOCK_FAILED = -2;

// Opens the file that path names now and takes the writer's turn at it: the
// descriptor that holds its lock, with now saying what the file is; -1 with
// now.exists false where nothing is there; LOCK_FAILED with errno.
int lock_named_file(const std::string& path, FileState& now, WriterTurn& turn)
{
    constexpr int ATTEMPTS = 100;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // Non-blocking: what another process put there may be a FIFO. For
        // writing, as a writer's lock needs; else as it may be opened.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno == EACCES) {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0 && errno == EACCES) {
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0) {
            if (errno == ENOENT) {
                now = FileState{};
                return -1;
            }
            return LOCK_FAILED;
        }
        if (!turn.Take(fd, path)) {
            const int why = errno;
            close(fd);
            errno = why;
            return LOCK_FAILED;
        }
        if (still_named(fd, path, now)) {
            return fd;
        }
        close(fd); // renamed over while this run waited: the lock is on a file the path no longer names
    }
    errno = EBUSY;
    return LOCK_FAILED;
}

} // namespace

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

bool CryptFile::CreateTarget()
{
    if (temp.empty()) {
        return link_unnamed(fd, target);
    }
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system that cannot rename without replacing: a link fails
    // where a name has appeared.
    if (link(temp.c_str(), target.c_str()) != 0) {
        return false;
    }
    unlink(temp.c_str());
    return true;
}

int CryptFile::CommitReplace()
{
    if (fsync(fd) != 0) {
        return Failed();
    }
    // Another run's commit into the same file waits until this one's check
    // and rename are done, and then finds the path naming another file.
    FileState now;
    const int locked = lock_named_file(target, now, turn);
    if (locked == LOCK_FAILED) {
        return LockRefused();
    }
    const auto unlock = [locked] {
        if (locked >= 0) {
            close(locked); // and the lock goes
        }
    };
    {
        SignalHold held;
        // The container is in place: a late signal must not turn that into a failure.
        const auto placed = [&] {
            held.KeepUntilExit();
            if (!temp.empty()) {
                forget_on_signal(temp.c_str());
                temp.clear();
            }
            sync_directory(directory_fd); // the container is in place whether or not this works
            Close();
            return 1;
        };
        if (!StillReplaceable(now, HeadNeeded(now) && BeginsWithReplaceableHead(target))) {
            unlock();
            return Conflicted();
        }
        if (!now.exists) {
            // Created only if nothing has appeared under the name since.
            if (CreateTarget()) {
                return placed();
            }
            if (errno == EEXIST) {
                conflict = Conflict::Replaced;
                return Conflicted();
            }
            return Failed();
        }
        // Named only now that it is complete, and renamed at once.
        std::string name;
        if (!NameStaged(name)) {
            unlock();
            return Failed();
        }
        if (rename(name.c_str(), target.c_str()) == 0) {
            unlock();
            return placed();
        }
        const int why = errno;
        unlock();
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
    // copied in place instead, after the same checks under its lock.
    placement = Placement::InPlace;
    return CommitInPlace();
}

int CryptFile::CommitInPlace()
{
    // Another run copying into the same file, or reading it, waits until
    // this one is done, so that the file ends, and is seen, as one whole
    // container. The wait comes before the signals are held: until the copy
    // begins, a signal ends the run with the target untouched and nothing
    // beside it.
    if (fsync(fd) != 0) {
        return Failed();
    }
    if (!turn.Take(target_fd, target)) {
        return LockRefused();
    }
    SignalHold held;
    FileState now;
    still_named(target_fd, target, now); // else the path names another file, or none, now
    if (!StillReplaceable(now, HeadNeeded(now) && BeginsWithReplaceableHead(target))) {
        return Conflicted();
    }
    std::string name;
    if (!NameStaged(name)) {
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
            forget_on_signal(temp.c_str());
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
    // The recovery name goes for good: unsynced, a power cut could bring it
    // back beside the complete target (for dec --output, the data in the
    // clear).
    unlink(name.c_str());
    sync_directory(directory_fd);
    disown_name();
    Close();
    return 1;
}
