/* An allocator that runs out: preloaded into the tool (LD_PRELOAD), it grants the number of
 * allocations that FAIL_ALLOCATION_AFTER gives, counted from the start of the program, and fails
 * every one after them, as a machine out of memory would. glibc only. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static long remaining = -1;

__attribute__((constructor)) static void read_allowance(void)
{
    const char* allowance = getenv("FAIL_ALLOCATION_AFTER");
    if (allowance != NULL) {
        remaining = atol(allowance);
    }
}

static int fails(void)
{
    if (remaining < 0) {
        return 0;
    }
    if (remaining == 0) {
        errno = ENOMEM;
        return 1;
    }
    --remaining;
    return 0;
}

void* malloc(size_t size)
{
    return fails() ? NULL : __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    return fails() ? NULL : __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    return fails() ? NULL : __libc_realloc(block, size);
}
