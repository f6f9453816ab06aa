/* Preloaded into the tool by the tests that take its memory away: the C
 * library's allocation functions, counted, and failing from a chosen call on.
 * Kept apart from the system-call shim, which runs beside the sanitizers'
 * own allocators; this one replaces them and serves only plain builds.
 *
 *   SEALWRIGHT_FAULT_ALLOC_FROM=N        memory runs out: the N-th allocation (from 1,
 *                                        counted from the program's start, any thread)
 *                                        and every later one fail (ENOMEM)
 *   SEALWRIGHT_FAULT_ALLOC_COUNT=PATH    writes, as the process exits, how many
 *                                        allocations it asked for
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static long setting(const char* name)
{
    const char* v = getenv(name);
    return v != NULL && *v != '\0' ? strtol(v, NULL, 10) : 0;
}

/* SEALWRIGHT_FAULT_ALLOC_FROM: the C library's own entry points do the work,
 * so that nothing here needs dlsym, which allocates. Until the shim's
 * constructor has read the setting, every allocation passes. */
extern void* __libc_malloc(size_t n);
extern void* __libc_calloc(size_t count, size_t n);
extern void* __libc_realloc(void* p, size_t n);
extern void* __libc_memalign(size_t alignment, size_t n);

static long alloc_fail_from = 0;
static long allocations = 0;

static void count_at_exit(void)
{
    const char* path = getenv("SEALWRIGHT_FAULT_ALLOC_COUNT");
    if (path == NULL) {
        return;
    }
    char line[32];
    const int n = snprintf(line, sizeof line, "%ld\n", __atomic_load_n(&allocations, __ATOMIC_RELAXED));
    const int fd = (int)syscall(SYS_open, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, (size_t)n);
        syscall(SYS_close, fd);
    }
}

__attribute__((constructor)) static void read_alloc_settings(void)
{
    alloc_fail_from = setting("SEALWRIGHT_FAULT_ALLOC_FROM");
    if (getenv("SEALWRIGHT_FAULT_ALLOC_COUNT") != NULL) {
        atexit(count_at_exit);
    }
}

static int allocation_fails(void)
{
    const long n = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    if (alloc_fail_from > 0 && n >= alloc_fail_from) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t n)
{
    return allocation_fails() ? NULL : __libc_malloc(n);
}

void* calloc(size_t count, size_t n)
{
    return allocation_fails() ? NULL : __libc_calloc(count, n);
}

void* realloc(void* p, size_t n)
{
    return allocation_fails() ? NULL : __libc_realloc(p, n);
}

void* aligned_alloc(size_t alignment, size_t n)
{
    return allocation_fails() ? NULL : __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (allocation_fails()) {
        return ENOMEM;
    }
    void* p = __libc_memalign(alignment, n);
    if (p == NULL) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
