/* Counts a program's heap allocations, for the benchmark: preloaded (LD_PRELOAD) into the
 * program under measurement. Every malloc, calloc, realloc and aligned allocation adds one
 * to a counter; each SIGUSR1 appends the counter's value, as a decimal line, to the file that
 * QUORVANE_ALLOCATION_LOG names. The benchmark signals twice, a second apart, and divides the
 * difference by the idle turns in between. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static unsigned long allocations;
static int logFd = -1;

static void countOne(void)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
}

void* malloc(size_t size)
{
    countOne();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    countOne();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    countOne();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    countOne();
    *result = __libc_memalign(alignment, size);
    return *result == NULL ? ENOMEM : 0;
}

/* Async-signal-safe: formats the counter by hand and writes it with one write(). */
static void report(int signal)
{
    char line[32];
    char* end = line + sizeof line;
    char* at = end;
    unsigned long value = __atomic_load_n(&allocations, __ATOMIC_RELAXED);
    (void)signal;
    *--at = '\n';
    do {
        *--at = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (logFd >= 0) {
        (void)write(logFd, at, (size_t)(end - at));
    }
}

__attribute__((constructor)) static void start(void)
{
    const char* path = getenv("QUORVANE_ALLOCATION_LOG");
    struct sigaction action = {0};
    if (path == NULL) {
        return;
    }
    logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    action.sa_handler = report;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, NULL);
}
