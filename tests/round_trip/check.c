/*
 * Links two generated source files and checks that each of their four functions, and the C++
 * view of their headers, gives back the bytes of the DCL file it was made from. Valid C90 to
 * C2x and C++98 to C++2b.
 *
 * Build with -DFIRST=<base name> -DSECOND=<base name>, beside first.h and second.h, the headers
 * that dclembed --header wrote for them.
 * Usage: check FIRST_DCL SECOND_DCL SCRATCH_FILE
 */

#include "first.h"
#include "second.h"

#include <stdio.h>
#include <string.h>

/* The checks index their buffers freely: clang's -Wunsafe-buffer-usage is for the files they
   check. */
#if defined(__has_warning)
#if __has_warning("-Wunsafe-buffer-usage")
#pragma clang diagnostic ignored "-Wunsafe-buffer-usage"
#endif
#endif

#define GLUE(base, suffix) base##suffix
#define NAME(base, suffix) GLUE(base, suffix)

/* The header's C++ view, in C++ only: C sees none. */
#ifdef __cplusplus
#define AS_STRING(base) , NAME(base, _dcl_string)
#else
#define AS_STRING(base)
#endif

#define CAPACITY 2048
#define UNTOUCHED 0xA5

struct functions {
    const char *name;
    unsigned long (*size)(void);
    unsigned long (*copy)(void *buffer, unsigned long capacity);
    int (*write)(FILE *stream);
    int (*save)(const char *path);
#ifdef __cplusplus
    std::string (*as_string)();
#endif
};

static unsigned char expected[CAPACITY];
static unsigned char got[CAPACITY];

/* Null pointers without a null pointer constant, which C++11 compilers may warn about. */
static void *no_buffer;
static FILE *no_stream;

static size_t read_stream(FILE *stream, unsigned char *buffer)
{
    /* Stops at CAPACITY, so a longer file is cut there. */
    return fread(buffer, 1, CAPACITY, stream);
}

static size_t read_path(const char *path, unsigned char *buffer)
{
    /* Stays 0 when the file cannot be opened, the same result as for an empty file. */
    size_t size = 0;
    FILE *stream = fopen(path, "rb");

    if (stream) {
        size = read_stream(stream, buffer);
        fclose(stream);
    }
    return size;
}

/* Returns 1 so that check can report and leave in one statement. */
static int failed(const struct functions *f, const char *what)
{
    fprintf(stderr, "%s: %s\n", f->name, what);
    return 1;
}

static int check(const struct functions *f, const char *dcl_path, const char *scratch_path)
{
    size_t size = read_path(dcl_path, expected);
    unsigned long half;
    FILE *stream;

    if (f->size() != size)
        return failed(f, "size differs");
    half = f->size() / 2;

    memset(got, UNTOUCHED, sizeof got);
    if (f->copy(got, CAPACITY) != size || memcmp(got, expected, size) != 0)
        return failed(f, "copy differs");
    if (got[size] != UNTOUCHED)
        return failed(f, "copy wrote past the bytes");

    memset(got, UNTOUCHED, sizeof got);
    if (f->copy(got, half) != size || memcmp(got, expected, half) != 0)
        return failed(f, "short copy differs");
    if (got[half] != UNTOUCHED)
        return failed(f, "short copy wrote past its capacity");
    if (f->copy(no_buffer, 0) != size || f->copy(no_buffer, 5) != size ||
        f->copy(no_buffer, CAPACITY) != size)
        return failed(f, "copy with no buffer does not return the size");
#ifdef __cplusplus
    {
        const std::string bytes = f->as_string();
        if (bytes.size() != size || memcmp(bytes.data(), expected, size) != 0)
            return failed(f, "the string differs");
    }
#endif

    /* A named file rather than tmpfile(), which Windows makes in the root of the drive. */
    stream = fopen(scratch_path, "w+b");
    if (!stream || f->write(stream) != 0)
        return failed(f, "write failed");
    rewind(stream);
    memset(got, UNTOUCHED, sizeof got);
    if (read_stream(stream, got) != size || memcmp(got, expected, size) != 0)
        return failed(f, "written bytes differ");
    fclose(stream);

    remove(scratch_path);
    if (f->save(scratch_path) != 0)
        return failed(f, "save failed");
    memset(got, UNTOUCHED, sizeof got);
    if (read_path(scratch_path, got) != size || memcmp(got, expected, size) != 0)
        return failed(f, "saved bytes differ");
    if (f->save("/nonexistent-directory/file") != -1)
        return failed(f, "save to a missing directory did not fail");
    if (f->write(no_stream) != -1)
        return failed(f, "write to no stream did not fail");
    stream = fopen(dcl_path, "rb");
    if (size > 0 && stream && f->write(stream) != -1)
        return failed(f, "write to a stream open only for reading did not fail");
    if (stream)
        fclose(stream);
    return 0;
}

int main(int argc, char *argv[])
{
    static const struct functions first = {
        "first", NAME(FIRST, _dcl_size), NAME(FIRST, _dcl_copy), NAME(FIRST, _dcl_write),
        NAME(FIRST, _dcl_save) AS_STRING(FIRST)};
    static const struct functions second = {
        "second", NAME(SECOND, _dcl_size), NAME(SECOND, _dcl_copy), NAME(SECOND, _dcl_write),
        NAME(SECOND, _dcl_save) AS_STRING(SECOND)};

    if (argc != 4) {
        fprintf(stderr, "usage: check FIRST_DCL SECOND_DCL SCRATCH_FILE\n");
        return 2;
    }
    return check(&first, argv[1], argv[3]) | check(&second, argv[2], argv[3]);
}
