/* Preloaded into the tool by the tests: faults in the system calls where the
 * tool meets the file system, each switched on by an environment variable.
 * Without any of them set, every call passes through unchanged.
 *
 *   SEALWRIGHT_FAULT_GETRANDOM=1         getrandom fails (EIO)
 *   SEALWRIGHT_FAULT_NO_TMPFILE=1        open with O_TMPFILE fails (EOPNOTSUPP), as on
 *                                        file systems without unnamed files; with
 *                                        SEALWRIGHT_FAULT_TMPFILE_ERRNO=E, with errno E
 *                                        (EISDIR: a kernel without O_TMPFILE)
 *   SEALWRIGHT_FAULT_SIGNAL_IN_WRITE=S   the first write of more than 8 bytes to a
 *                                        regular file sends signal S to the process
 *                                        halfway through
 *   SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME=S   rename succeeds, then sends signal S to the
 *                                        process
 *   SEALWRIGHT_FAULT_SIGNAL_BEFORE=C:N:S signal S is sent to the process just before the
 *                                        N-th call (from 1) of C: rename, fsync, pread, linkat,
 *                                        lseek, or read or write (of a descriptor above 2), on
 *                                        any thread; reread counts the reads of a regular
 *                                        file that has been put back to its start (lseek to 0)
 *
 *   SEALWRIGHT_FAULT_HOLD_BEFORE=C:N:PATH the thread about to make the N-th call of C (as
 *                                        above) waits until the test opens the FIFO at
 *                                        PATH for writing and closes it; the process's
 *                                        other threads go on meanwhile
 *
 * A signal is sent to the process as kill from outside would send it, not to
 * the calling thread: the process chooses the thread that takes it; SIGSTOP
 * alone goes to the calling thread, so that it stops before its call.
 *   SEALWRIGHT_FAULT_RENAME=E            rename (or renameat2) fails with errno E, changing nothing
 *   SEALWRIGHT_FAULT_DIR_FSYNC=1         fsync of a directory fails (EIO)
 *   SEALWRIGHT_FAULT_WRITE_FAIL=N        the N-th write (from 1) of more than 8 bytes to a
 *                                        regular file fails (EIO), once, on any thread; the
 *                                        writes after it go through
 *   SEALWRIGHT_FAULT_READ_AFTER=N        reads from regular files fail (EIO) once N bytes
 *                                        have been read from them
 *   SEALWRIGHT_FAULT_STDIN_READ_AFTER=N  reads of descriptor 0 fail (EIO) once N bytes have
 *                                        been read from it, whatever it is, in every
 *                                        reading of it
 *   SEALWRIGHT_FAULT_PREAD_FAIL=1        pread fails (EIO)
 *   SEALWRIGHT_FAULT_CHANGE_INPUT=K      when standard input is put back to an offset
 *                                        (lseek SEEK_SET), its file changes first: K=1 flips
 *                                        the bits of its middle byte, 2 appends a byte, 3
 *                                        cuts its last byte off
 *   SEALWRIGHT_FAULT_CHANGE_REWOUND=K:N  the N-th time (from 1) a named regular file above
 *                                        descriptor 2 is put back to its start (lseek to
 *                                        0), it changes first, K as for CHANGE_INPUT
 *   SEALWRIGHT_FAULT_CHANGE_TEMPORARY=N  before the N-th pread (from 1) from a regular file
 *                                        that has no name (the temporary file), the byte
 *                                        it begins at is flipped through the same
 *                                        descriptor, as another process could
 *   SEALWRIGHT_FAULT_NO_THREADS=1        pthread_create fails (EAGAIN), as under ulimit -u
 *   SEALWRIGHT_FAULT_NO_LOCKS=1          every file lock (fcntl's record locks, flock) is
 *                                        refused (ENOLCK), as on file systems without locks
 *   SEALWRIGHT_FAULT_LOG=PATH            appends one line per fsync, linkat and rename
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long setting(const char* name)
{
    const char* v = getenv(name);
    return v != NULL && *v != '\0' ? strtol(v, NULL, 10) : 0;
}

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static int is_regular(int fd)
{
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* Sends the signal to the whole process, as another process would. A stop
 * is sent to the calling thread instead, which stops the whole process all
 * the same, but the caller first: sent to the process, it is taken by a
 * thread the system chooses, and the caller could make its call meanwhile. */
static void signal_process(long sig)
{
    if (sig == SIGSTOP) {
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), (int)sig);
    } else {
        syscall(SYS_kill, getpid(), (int)sig);
    }
}

/* The calls that SEALWRIGHT_FAULT_SIGNAL_BEFORE and _HOLD_BEFORE can name. */
static const char* const CALLS[] = {"rename", "fsync", "pread", "write", "read", "linkat", "lseek", "reread"};
#define CALL_COUNT (sizeof CALLS / sizeof CALLS[0])

/* Whether the setting v ("C:N:...") names this call of name, counting the
 * calls of name in counts; rest receives what follows N. */
static int chosen_call(const char* v, const char* name, long counts[CALL_COUNT], const char** rest)
{
    const size_t len = strlen(name);
    if (v == NULL || strncmp(v, name, len) != 0 || v[len] != ':') {
        return 0;
    }
    char* after = NULL;
    const long n = strtol(v + len + 1, &after, 10);
    *rest = after;
    for (size_t i = 0; i < CALL_COUNT; ++i) {
        if (strcmp(CALLS[i], name) == 0) {
            return __atomic_add_fetch(&counts[i], 1, __ATOMIC_RELAXED) == n;
        }
    }
    return 0;
}

/* SEALWRIGHT_FAULT_SIGNAL_BEFORE: signals the process before the chosen call. */
static void signal_before(const char* name)
{
    static long counts[CALL_COUNT];
    const char* rest = NULL;
    if (chosen_call(getenv("SEALWRIGHT_FAULT_SIGNAL_BEFORE"), name, counts, &rest) && *rest == ':') {
        const long sig = strtol(rest + 1, NULL, 10);
        if (sig != 0) {
            signal_process(sig);
        }
    }
}

/* SEALWRIGHT_FAULT_HOLD_BEFORE: before the chosen call, the calling thread
 * opens the FIFO and reads it to its end, so that it waits there, while the
 * process's other threads go on, until the test opens the FIFO for writing
 * and closes it. */
static void hold_before(const char* name)
{
    static long counts[CALL_COUNT];
    const char* rest = NULL;
    if (chosen_call(getenv("SEALWRIGHT_FAULT_HOLD_BEFORE"), name, counts, &rest) && *rest == ':') {
        const int fd = (int)syscall(SYS_open, rest + 1, O_RDONLY | O_CLOEXEC);
        char sink[64];
        while (fd >= 0 && syscall(SYS_read, fd, sink, sizeof sink) > 0) {
        }
        if (fd >= 0) {
            syscall(SYS_close, fd);
        }
    }
}

static void log_line(const char* line)
{
    const char* path = getenv("SEALWRIGHT_FAULT_LOG");
    if (path == NULL) {
        return;
    }
    const int fd = (int)syscall(SYS_open, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, strlen(line));
        syscall(SYS_close, fd);
    }
}

ssize_t getrandom(void* buf, size_t n, unsigned flags)
{
    if (setting("SEALWRIGHT_FAULT_GETRANDOM") != 0) {
        errno = EIO;
        return -1;
    }
    ssize_t (*real)(void*, size_t, unsigned) = (ssize_t(*)(void*, size_t, unsigned))next("getrandom");
    return real(buf, n, flags);
}

static int refuse_tmpfile(int flags)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && setting("SEALWRIGHT_FAULT_NO_TMPFILE") != 0) {
        const long answer = setting("SEALWRIGHT_FAULT_TMPFILE_ERRNO");
        errno = answer != 0 ? (int)answer : EOPNOTSUPP;
        return 1;
    }
    return 0;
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
        if (refuse_tmpfile(flags)) {                                                                               \
            return -1;                                                                                             \
        }                                                                                                          \
        type real = (type)next(name);                                                                              \
        return real(__VA_ARGS__, flags, mode);                                                                     \
    }

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
int open(const char* path, int flags, ...) OPEN_LIKE("open", open_fn, path)
int open64(const char* path, int flags, ...) OPEN_LIKE("open64", open_fn, path)
int openat(int dir, const char* path, int flags, ...) OPEN_LIKE("openat", openat_fn, dir, path)
int openat64(int dir, const char* path, int flags, ...) OPEN_LIKE("openat64", openat_fn, dir, path)

ssize_t write(int fd, const void* buf, size_t n)
{
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))next("write");
    static int raised = 0;
    if (fd > 2) {
        signal_before("write");
        hold_before("write");
    }
    static long big_writes = 0;
    const long fail = setting("SEALWRIGHT_FAULT_WRITE_FAIL");
    if (fail != 0 && n > 8 && is_regular(fd) && __atomic_add_fetch(&big_writes, 1, __ATOMIC_RELAXED) == fail) {
        errno = EIO;
        return -1;
    }
    const long sig = setting("SEALWRIGHT_FAULT_SIGNAL_IN_WRITE");
    if (sig != 0 && n > 8 && is_regular(fd) && !__atomic_exchange_n(&raised, 1, __ATOMIC_RELAXED)) {
        const ssize_t half = real(fd, buf, n / 2);
        if (half <= 0) {
            return half;
        }
        signal_process(sig);
        return half; /* the caller writes the rest, if the signal let it live */
    }
    return real(fd, buf, n);
}

/* A read that fails (EIO) once limit bytes have been counted in read_so_far. */
static ssize_t read_within(ssize_t (*real)(int, void*, size_t), int fd, void* buf, size_t n, const char* limit,
                           long* read_so_far)
{
    const long allowed = strtol(limit, NULL, 10) - __atomic_load_n(read_so_far, __ATOMIC_RELAXED);
    if (allowed <= 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real(fd, buf, n < (size_t)allowed ? n : (size_t)allowed);
    if (got > 0) {
        __atomic_add_fetch(read_so_far, got, __ATOMIC_RELAXED);
    }
    return got;
}

/* The descriptor of the regular file last put back to its start; -1 for none. */
static int rewound_fd = -1;

ssize_t read(int fd, void* buf, size_t n)
{
    ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))next("read");
    if (fd > 2) {
        signal_before("read");
        hold_before("read");
    }
    if (fd > 2 && fd == __atomic_load_n(&rewound_fd, __ATOMIC_RELAXED)) {
        signal_before("reread");
        hold_before("reread");
    }
    static long stdin_read = 0;
    static long regular_read = 0;
    const char* stdin_limit = getenv("SEALWRIGHT_FAULT_STDIN_READ_AFTER");
    if (fd == 0 && stdin_limit != NULL) {
        return read_within(real, fd, buf, n, stdin_limit, &stdin_read);
    }
    const char* limit = getenv("SEALWRIGHT_FAULT_READ_AFTER");
    if (limit != NULL && is_regular(fd)) {
        return read_within(real, fd, buf, n, limit, &regular_read);
    }
    return real(fd, buf, n);
}

int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))next("fsync");
    struct stat st;
    const int dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    log_line(dir ? "fsync directory\n" : "fsync file\n");
    signal_before("fsync");
    hold_before("fsync");
    if (dir && setting("SEALWRIGHT_FAULT_DIR_FSYNC") != 0) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags)
{
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))next("linkat");
    log_line("linkat\n");
    signal_before("linkat");
    hold_before("linkat");
    return real(olddir, oldpath, newdir, newpath, flags);
}

/* What rename and renameat2 do around the real call: the log, the signal
 * before, the chosen failure (-1 then), and the signal after a success. */
static int before_rename(void)
{
    log_line("rename\n");
    signal_before("rename");
    hold_before("rename");
    const long fail = setting("SEALWRIGHT_FAULT_RENAME");
    if (fail != 0) {
        errno = (int)fail;
        return -1;
    }
    return 0;
}

static int after_rename(int result)
{
    const long sig = setting("SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME");
    if (result == 0 && sig != 0) {
        signal_process(sig);
    }
    return result;
}

int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned flags)
{
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
    return before_rename() != 0 ? -1 : after_rename(real(olddir, from, newdir, to, flags));
}

int rename(const char* from, const char* to)
{
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
    return before_rename() != 0 ? -1 : after_rename(real(from, to));
}

/* SEALWRIGHT_FAULT_CHANGE_TEMPORARY: flips the byte at at in an unnamed file. */
static void change_temporary(int fd, off_t at)
{
    static long unnamed_preads = 0;
    const long chosen = setting("SEALWRIGHT_FAULT_CHANGE_TEMPORARY");
    struct stat st;
    if (chosen == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 ||
        __atomic_add_fetch(&unnamed_preads, 1, __ATOMIC_RELAXED) != chosen) {
        return;
    }
    ssize_t (*real_pread)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))next("pread");
    ssize_t (*real_pwrite)(int, const void*, size_t, off_t) =
        (ssize_t(*)(int, const void*, size_t, off_t))next("pwrite");
    unsigned char byte = 0;
    if (real_pread(fd, &byte, 1, at) != 1) {
        return;
    }
    byte ^= 0x20;
    if (real_pwrite(fd, &byte, 1, at) != 1) {
        abort();
    }
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    if (setting("SEALWRIGHT_FAULT_NO_THREADS") != 0) {
        return EAGAIN;
    }
    int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
        (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))next("pthread_create");
    return real(thread, attr, start, arg);
}

static ssize_t pread_like(const char* name, int fd, void* buf, size_t n, off_t at)
{
    ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))next(name);
    signal_before("pread");
    hold_before("pread");
    change_temporary(fd, at);
    if (setting("SEALWRIGHT_FAULT_PREAD_FAIL") != 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, at);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at)
{
    return pread_like("pread", fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at)
{
    return pread_like("pread64", fd, buf, n, at);
}


/* Changes the file open at fd through a descriptor of its own: how=1 flips
 * the bits of its middle byte, 2 appends a byte, 3 cuts its last byte off. */
static void change_file(int at_fd, long how)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", at_fd);
    const int fd = open(path, O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    unsigned char byte = 0;
    if (how == 1 && st.st_size > 0 && pread(fd, &byte, 1, st.st_size / 2) == 1) {
        byte = (unsigned char)~byte;
        if (pwrite(fd, &byte, 1, st.st_size / 2) != 1) {
            abort();
        }
    } else if (how == 2 && pwrite(fd, "+", 1, st.st_size) != 1) {
        abort();
    } else if (how == 3 && st.st_size > 0 && ftruncate(fd, st.st_size - 1) != 0) {
        abort();
    }
    close(fd);
}

/* SEALWRIGHT_FAULT_CHANGE_REWOUND: whether this putting back of fd to its
 * start is the chosen one; how receives K. */
static int chosen_rewind(int fd, off_t at, int whence, long* how)
{
    static long rewinds = 0;
    const char* v = getenv("SEALWRIGHT_FAULT_CHANGE_REWOUND");
    struct stat st;
    if (v == NULL || fd <= 2 || at != 0 || whence != SEEK_SET || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink == 0) {
        return 0;
    }
    char* rest = NULL;
    *how = strtol(v, &rest, 10);
    return *rest == ':' && __atomic_add_fetch(&rewinds, 1, __ATOMIC_RELAXED) == strtol(rest + 1, NULL, 10);
}

static off_t lseek_like(const char* name, int fd, off_t at, int whence)
{
    off_t (*real)(int, off_t, int) = (off_t(*)(int, off_t, int))next(name);
    signal_before("lseek");
    hold_before("lseek");
    long how = setting("SEALWRIGHT_FAULT_CHANGE_INPUT");
    if (fd == 0 && whence == SEEK_SET && how != 0) {
        change_file(0, how);
    }
    if (chosen_rewind(fd, at, whence, &how)) {
        change_file(fd, how);
    }
    if (fd > 2 && at == 0 && whence == SEEK_SET && is_regular(fd)) {
        __atomic_store_n(&rewound_fd, fd, __ATOMIC_RELAXED);
    }
    return real(fd, at, whence);
}

off_t lseek(int fd, off_t at, int whence)
{
    return lseek_like("lseek", fd, at, whence);
}

off_t lseek64(int fd, off_t at, int whence)
{
    return lseek_like("lseek64", fd, at, whence);
}

/* SEALWRIGHT_FAULT_NO_LOCKS: the lock commands of fcntl, and flock. */
static int refused_lock(int cmd)
{
    return setting("SEALWRIGHT_FAULT_NO_LOCKS") != 0 &&
           (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
            cmd == F_OFD_GETLK);
}

#define FCNTL_LIKE(name)                                                                                               \
    {                                                                                                                  \
        va_list ap;                                                                                                    \
        va_start(ap, cmd);                                                                                             \
        void* arg = va_arg(ap, void*); /* as the C library passes on every argument */                                 \
        va_end(ap);                                                                                                    \
        if (refused_lock(cmd)) {                                                                                       \
            errno = ENOLCK;                                                                                            \
            return -1;                                                                                                 \
        }                                                                                                              \
        int (*real)(int, int, ...) = (int (*)(int, int, ...))next(name);                                              \
        return real(fd, cmd, arg);                                                                                     \
    }

int fcntl(int fd, int cmd, ...) FCNTL_LIKE("fcntl")
int fcntl64(int fd, int cmd, ...) FCNTL_LIKE("fcntl64")

int flock(int fd, int op)
{
    if (setting("SEALWRIGHT_FAULT_NO_LOCKS") != 0) {
        errno = ENOLCK;
        return -1;
    }
    int (*real)(int, int) = (int (*)(int, int))next("flock");
    return real(fd, op);
}
