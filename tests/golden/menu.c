/*
 * Output file:  MENU.C        Generated source: do not edit.
 * Written by:   dclembed      version 1.0.0
 *
 * This file carries the bytes of a DCL file, scrambled with a key drawn at
 * random, and four functions that give them back at run time. To call the
 * functions from other files, copy their declarations below into a header.
 */

#if defined(_MSC_VER) && !defined(_CRT_SECURE_NO_WARNINGS)
/* fopen is standard C: keep MSVC from advising fopen_s (warning C4996). */
#define _CRT_SECURE_NO_WARNINGS
#endif
#include <stdio.h>

/* NOLINTBEGIN: generated code, which dclembed's own tests check. */

/*
 * DCLEMBED_EXPORT marks the four functions, and is empty unless defined: a
 * shared library or DLL that exports them defines it, as dclembed_add_sources
 * does, to __attribute__((visibility("default"))) or __declspec(dllexport).
 */
#ifndef DCLEMBED_EXPORT
#define DCLEMBED_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

DCLEMBED_EXPORT
unsigned long MENU_dcl_size(void);       /* = MENU_dcl_copy(NULL, 0)         */

/* All four functions give back the bytes of MENU.DCL, unchanged:            */
DCLEMBED_EXPORT
int MENU_dcl_write(FILE *stream);           /* writes MENU.DCL to stream     */
/* Saving creates or truncates path in binary mode, puts MENU.DCL in it      */
/* and closes it; the file then holds the very bytes of MENU.DCL             */
DCLEMBED_EXPORT
int MENU_dcl_save(const char *path);          /* writing or saving: 0, or -1 */

/*
 * Writing to a NULL stream fails with -1. Copying stores the first
 * min(size, capacity) bytes at buffer, none when buffer is NULL, adds no
 * terminator, and returns the size, as snprintf does.
 */
DCLEMBED_EXPORT
unsigned long MENU_dcl_copy(void *buffer, unsigned long capacity);

#ifdef __cplusplus
}
#endif

/*
 * Clang's -Wunsafe-buffer-usage (in -Weverything from clang 16 on) would flag
 * every index into the record and the buffers below: the functions keep within
 * their bounds themselves, so the warning is off from here to their end.
 */
#if defined(__has_warning)
#if __has_warning("-Wunsafe-buffer-usage")
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunsafe-buffer-usage"
#endif
#endif

/*
 * The record: the size N in four bytes, least significant first; the N bytes,
 * each XORed with key byte (i mod K); the key length K; and the key, 44 bytes.
 * With the zero that ends the string, the array holds N + 50 bytes.
 */
static const unsigned char record[] =
    "\065\000\000\000\147\353\172\211\037\071\054\112\040\227\140\155"
    "\055\202\362\324\157\354\320\062\325\165\020\206\335\056\272\126"
    "\363\362\373\265\070\220\343\000\256\064\334\037\154\147\161\052"
    "\227\142\141\057\316\262\324\062\306\043\012\216\024\374\077\003"
    "\014\056\111\366\014\002\112\242\211\336\117\314\360\022\271\024"
    "\162\343\261\016\207\166\321\277\236\333\115\262\330\214\265\344"
    "\272\377\332\307\001\044";

/*
 * The functions below run a few times in a program's life: GCC and Clang
 * compile them without optimisation, which saves most of the time this file
 * costs them to compile. The rest of the translation unit keeps its options;
 * -DDCLEMBED_UNOPTIMIZED= keeps these optimised too.
 */
#ifndef DCLEMBED_UNOPTIMIZED
#if defined(__has_attribute) && defined(__OPTIMIZE__)
#if __has_attribute(__optnone__)
#define DCLEMBED_UNOPTIMIZED __attribute__((__optnone__))
#elif __has_attribute(__optimize__)
#define DCLEMBED_UNOPTIMIZED __attribute__((__optimize__("O0")))
#endif
#endif
#endif
#ifndef DCLEMBED_UNOPTIMIZED
#define DCLEMBED_UNOPTIMIZED
#endif

/*
 * Stores count bytes of the DCL file, from byte start on, at buffer: data
 * byte i XORed with key byte (i mod K). Copying and writing share this loop.
 */
DCLEMBED_UNOPTIMIZED
static void unscramble(void *buffer, unsigned long start, unsigned long count)
{
#ifdef __cplusplus
    unsigned char *bytes = static_cast<unsigned char *>(buffer);
#else
    unsigned char *bytes = (unsigned char *)buffer;
#endif
    unsigned long size = sizeof record - 50;
    const unsigned char *data = record + 4 + start;
    const unsigned char *key = record + 5 + size;
    unsigned long i, k = start % record[4 + size];

    for (i = 0; i < count; i++) {
        bytes[i] = data[i] ^ key[k];
        if (++k == record[4 + size])
            k = 0;
    }
}

DCLEMBED_UNOPTIMIZED
unsigned long MENU_dcl_size(void)
{
    return sizeof record - 50;
}

DCLEMBED_UNOPTIMIZED
unsigned long MENU_dcl_copy(void *buffer, unsigned long capacity)
{
    unsigned long size = sizeof record - 50;

    if (buffer)
        unscramble(buffer, 0, capacity < size ? capacity : size);
    return size;
}

/*
 * Writes in chunks of 64 bytes, so that the function needs little stack
 * whatever the size of the DCL file.
 */
DCLEMBED_UNOPTIMIZED
int MENU_dcl_write(FILE *stream)
{
    unsigned char chunk[64];
    unsigned long size = sizeof record - 50;
    unsigned long done, count;

    if (!stream)
        return -1;
    for (done = 0; done < size; done += count) {
        count = size - done < sizeof chunk ? size - done : sizeof chunk;
        unscramble(chunk, done, count);
        if (fwrite(chunk, 1, count, stream) != count)
            return -1;
    }
    return fflush(stream) == 0 ? 0 : -1;
}

/* MENU.DCL, whole, in a file of its own. */
DCLEMBED_UNOPTIMIZED
int MENU_dcl_save(const char *path)
{
    FILE *stream = fopen(path, "wb");
    int result;

    if (!stream)
        return -1;
    result = MENU_dcl_write(stream);
    if (fclose(stream) != 0)
        result = -1;
    return result;
}

#undef DCLEMBED_UNOPTIMIZED

#if defined(__has_warning)
#if __has_warning("-Wunsafe-buffer-usage")
#pragma clang diagnostic pop
#endif
#endif

/* NOLINTEND */

/*
 * To change the bytes, edit MENU.DCL rather than this file, and convert
 * MENU.DCL again.
 */
/* End of MENU.C       */
