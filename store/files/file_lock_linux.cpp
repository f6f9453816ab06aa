// The locks on Linux: open file description locks (F_OFD_SETLKW) on the two
// bytes of file_lock.h, which belong to the open file as flock's do (they go
// when it closes, and two descriptions in one process exclude each other),
// and cover a range as Windows' do.
#include "store/files/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "store/files/file_names.h"

namespace {

// Far beyond the largest container, which is under 2^31 bytes.
constexpr off_t GATE = off_t{1} << 62;
constexpr off_t FILE_BYTE = GATE + 1;

// Waits for the lock of kind type (F_RDLCK, F_WRLCK, F_UNLCK) on length
// bytes from at.
bool set_lock(int fd, short type, off_t at, off_t length = 1)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = length;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// What a refused lock says: no locks where the file system or the kernel
// keeps none (EINVAL: a kernel or emulator without this kind of lock).
LockTaken refused()
{
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS ? LockTaken::None
                                                                                         : LockTaken::Failed;
}

} // namespace

LockTaken lock_for_reading(int fd)
{
    if (!set_lock(fd, F_RDLCK, GATE)) {
        return refused();
    }
    const bool shared = set_lock(fd, F_RDLCK, FILE_BYTE);
    const int why = errno;
    set_lock(fd, F_UNLCK, GATE);
    errno = why;
    return shared ? LockTaken::Held : refused();
}

LockTaken lock_for_writing(int fd)
{
    // A write lock needs a file open for writing: one this run may not
    // write (a mode changed meanwhile) takes turns as where there are no locks.
    const int access = fcntl(fd, F_GETFL);
    if (access >= 0 && (access & O_ACCMODE) == O_RDONLY) {
        return LockTaken::None;
    }
    // The gate is kept until the turn ends: no reader comes in behind.
    if (!set_lock(fd, F_WRLCK, GATE)) {
        return refused();
    }
    if (!set_lock(fd, F_WRLCK, FILE_BYTE)) {
        const LockTaken taken = refused();
        const int why = errno;
        unlock_file(fd);
        errno = why;
        return taken;
    }
    return LockTaken::Held;
}

void unlock_file(int fd)
{
    const int why = errno;
    set_lock(fd, F_UNLCK, GATE, 2);
    errno = why;
}

bool make_lock_file(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void remove_lock_file(const std::string& path)
{
    if (unlink(path.c_str()) != 0) {
        return;
    }
    // For good: unsynced, a power cut could bring the lock file back, and
    // every later run would wait for it and then give up.
    const std::string dir = directory_of(path);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
