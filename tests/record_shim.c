/* A preloadable library that records every call by which the tool changes
 * what a regular file or a directory holds, for the power-loss test
 * (tests/power_loss_test.cpp) to rebuild what a power cut after each of
 * them could leave. Preloaded before tests/fault_shim.c where both are, so
 * that it records what the calls did, faults and all: only a call that
 * succeeded is recorded.
 *
 *   SEALWRIGHT_FAULT_RECORD=PATH   appends one line per call to PATH, and the
 *                                  bytes each write wrote to PATH.data:
 *     tmpfile INO          a file without a name was made
 *     create INO NAME      open with O_CREAT, or mkostemp, named NAME (a new
 *                          file, or one there)
 *     write INO OFF LEN AT LEN bytes at OFF, the bytes at AT in PATH.data
 *     truncate INO LEN     the file's size set to LEN (also O_TRUNC)
 *     fsync INO            a regular file synced
 *     fsyncdir             a directory synced
 *     link INO NAME        a name given to a file (linkat, link)
 *     rename FROM TO       a name moved onto another
 *     unlink NAME          a name removed
 * Names are the last part of the path: the test works in one directory.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static const char* record_path(void)
{
    return getenv("SEALWRIGHT_FAULT_RECORD");
}

/* Appends n bytes to the file at path; where they begin in it. */
static long append(const char* path, const void* bytes, size_t n)
{
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        abort(); /* a record with a gap would rebuild states that never were */
    }
    const long at = (long)syscall(SYS_lseek, fd, 0, SEEK_END);
    for (size_t done = 0; done < n;) {
        const long w = syscall(SYS_write, fd, (const char*)bytes + done, n - done);
        if (w <= 0) {
            abort();
        }
        done += (size_t)w;
    }
    syscall(SYS_close, fd);
    return at;
}

/* One line; with data, its bytes go to PATH.data first and the line ends
 * with where they begin there. */
static void record(const char* line, const void* data, size_t n)
{
    const char* path = record_path();
    if (path == NULL) {
        return;
    }
    const int saved = errno;
    pthread_mutex_lock(&record_lock);
    char full[4096];
    if (data != NULL) {
        char data_path[4096];
        snprintf(data_path, sizeof data_path, "%s.data", path);
        const long at = append(data_path, data, n);
        snprintf(full, sizeof full, "%s %ld\n", line, at);
    } else {
        snprintf(full, sizeof full, "%s\n", line);
    }
    append(path, full, strlen(full));
    pthread_mutex_unlock(&record_lock);
    errno = saved;
}

static const char* base(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* The inode of a regular file open at fd; 0 for anything else. */
static unsigned long regular_inode(int fd)
{
    struct stat st;
    return syscall(SYS_fstat, fd, &st) == 0 && S_ISREG(st.st_mode) ? (unsigned long)st.st_ino : 0UL;
}

static int is_directory(int fd)
{
    struct stat st;
    return syscall(SYS_fstat, fd, &st) == 0 && S_ISDIR(st.st_mode);
}

static void record_open(const char* path, int flags, int fd)
{
    if (fd < 0 || record_path() == NULL) {
        return;
    }
    const unsigned long ino = regular_inode(fd);
    if (ino == 0) {
        return;
    }
    char line[4200];
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        snprintf(line, sizeof line, "tmpfile %lu", ino);
        record(line, NULL, 0);
        return;
    }
    if ((flags & O_CREAT) != 0) {
        snprintf(line, sizeof line, "create %lu %s", ino, base(path));
        record(line, NULL, 0);
    }
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
        snprintf(line, sizeof line, "truncate %lu 0", ino);
        record(line, NULL, 0);
    }
}

#define OPEN_LIKE(name, type, ...)                                                                                     \
    {                                                                                                              \
        mode_t mode = 0;                                                                                           \
        if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                                          \
            va_list ap;                                                                                            \
            va_start(ap, flags);                                                                                   \
            mode = (mode_t)va_arg(ap, int);                                                                        \
            va_end(ap);                                                                                            \
        }                                                                                                          \
        type real = (type)next(name);                                                                              \
        const int fd = real(__VA_ARGS__, flags, mode);                                                             \
        record_open(path, flags, fd);                                                                              \
        return fd;                                                                                                 \
    }

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
int open(const char* path, int flags, ...) OPEN_LIKE("open", open_fn, path)
int open64(const char* path, int flags, ...) OPEN_LIKE("open64", open_fn, path)
int openat(int dir, const char* path, int flags, ...) OPEN_LIKE("openat", openat_fn, dir, path)
int openat64(int dir, const char* path, int flags, ...) OPEN_LIKE("openat64", openat_fn, dir, path)

/* The named staging file: made inside the C library, where open is not seen. */
int mkostemp(char* pattern, int flags)
{
    int (*real)(char*, int) = (int (*)(char*, int))next("mkostemp");
    const int fd = real(pattern, flags);
    record_open(pattern, O_CREAT | O_RDWR, fd);
    return fd;
}

int mkstemp(char* pattern)
{
    int (*real)(char*) = (int (*)(char*))next("mkstemp");
    const int fd = real(pattern);
    record_open(pattern, O_CREAT | O_RDWR, fd);
    return fd;
}

static void record_write(int fd, long long at, const void* buf, ssize_t n)
{
    if (n <= 0 || record_path() == NULL) {
        return;
    }
    const unsigned long ino = regular_inode(fd);
    if (ino == 0) {
        return;
    }
    char line[128];
    snprintf(line, sizeof line, "write %lu %lld %zd", ino, at, n);
    record(line, buf, (size_t)n);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))next("write");
    const long long at = record_path() != NULL ? (long long)syscall(SYS_lseek, fd, 0, SEEK_CUR) : -1;
    const ssize_t got = real(fd, buf, n);
    record_write(fd, at, buf, got);
    return got;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    ssize_t (*real)(int, const void*, size_t, off_t) = (ssize_t(*)(int, const void*, size_t, off_t))next("pwrite");
    const ssize_t got = real(fd, buf, n, at);
    record_write(fd, (long long)at, buf, got);
    return got;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at)
{
    ssize_t (*real)(int, const void*, size_t, off_t) = (ssize_t(*)(int, const void*, size_t, off_t))next("pwrite64");
    const ssize_t got = real(fd, buf, n, at);
    record_write(fd, (long long)at, buf, got);
    return got;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    /* Not a call the tool makes on a file: one that did would go unseen. */
    if (record_path() != NULL && regular_inode(fd) != 0) {
        abort();
    }
    ssize_t (*real)(int, const struct iovec*, int) = (ssize_t(*)(int, const struct iovec*, int))next("writev");
    return real(fd, iov, count);
}

int ftruncate(int fd, off_t length)
{
    int (*real)(int, off_t) = (int (*)(int, off_t))next("ftruncate");
    const int result = real(fd, length);
    const unsigned long ino = result == 0 && record_path() != NULL ? regular_inode(fd) : 0UL;
    if (ino != 0) {
        char line[128];
        snprintf(line, sizeof line, "truncate %lu %lld", ino, (long long)length);
        record(line, NULL, 0);
    }
    return result;
}

static int synced(int fd, int result)
{
    if (result != 0 || record_path() == NULL) {
        return result;
    }
    if (is_directory(fd)) {
        record("fsyncdir", NULL, 0);
    } else if (regular_inode(fd) != 0) {
        char line[64];
        snprintf(line, sizeof line, "fsync %lu", regular_inode(fd));
        record(line, NULL, 0);
    }
    return result;
}

int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))next("fsync");
    return synced(fd, real(fd));
}

int fdatasync(int fd)
{
    int (*real)(int) = (int (*)(int))next("fdatasync");
    return synced(fd, real(fd));
}

static void record_link(unsigned long ino, const char* to)
{
    char line[4200];
    snprintf(line, sizeof line, "link %lu %s", ino, base(to));
    record(line, NULL, 0);
}

/* The inode a linkat's old side names, before the call. */
static unsigned long linked_inode(int olddir, const char* oldpath, int flags)
{
    struct stat st;
    if ((flags & AT_EMPTY_PATH) != 0 && oldpath[0] == '\0') {
        return syscall(SYS_fstat, olddir, &st) == 0 ? (unsigned long)st.st_ino : 0UL;
    }
    const int follow = (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW;
    return syscall(SYS_newfstatat, olddir, oldpath, &st, follow) == 0 ? (unsigned long)st.st_ino : 0UL;
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags)
{
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))next("linkat");
    const unsigned long ino = record_path() != NULL ? linked_inode(olddir, oldpath, flags) : 0UL;
    const int result = real(olddir, oldpath, newdir, newpath, flags);
    if (result == 0 && record_path() != NULL) {
        record_link(ino, newpath);
    }
    return result;
}

int link(const char* oldpath, const char* newpath)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("link");
    const unsigned long ino = record_path() != NULL ? linked_inode(AT_FDCWD, oldpath, 0) : 0UL;
    const int result = real(oldpath, newpath);
    if (result == 0 && record_path() != NULL) {
        record_link(ino, newpath);
    }
    return result;
}

static int renamed(const char* from, const char* to, int result)
{
    if (result == 0 && record_path() != NULL) {
        char line[8400];
        snprintf(line, sizeof line, "rename %s %s", base(from), base(to));
        record(line, NULL, 0);
    }
    return result;
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags)
{
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
    return renamed(from, to, real(olddir, from, newdir, to, flags));
}

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
    return renamed(from, to, real(from, to));
}

int unlink(const char* path)
{
    int (*real)(const char*) = (int (*)(const char*))next("unlink");
    const int result = real(path);
    if (result == 0 && record_path() != NULL) {
        char line[4200];
        snprintf(line, sizeof line, "unlink %s", base(path));
        record(line, NULL, 0);
    }
    return result;
}
