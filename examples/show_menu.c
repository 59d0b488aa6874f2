/*
 * Gets the bytes of menu.dcl back from the source that dclembed generated from it, in
 * each of the four ways the generated functions offer, and checks them against the file itself.
 *
 * Usage: show_menu MENU_DCL
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The four functions, declared by the header written beside the generated source. */
#include "menu.dcl.h"

/* Reads the whole of `stream` into `buffer`; returns the number of bytes, at most capacity. */
static unsigned long read_all(FILE *stream, unsigned char *buffer, unsigned long capacity)
{
    return (unsigned long)fread(buffer, 1, capacity, stream);
}

static int same(const char *what, const unsigned char *got, unsigned long got_size,
                const unsigned char *expected, unsigned long expected_size)
{
    int equal = got_size == expected_size && memcmp(got, expected, expected_size) == 0;
    printf("%-8s %4lu bytes  %s\n", what, got_size, equal ? "match" : "DIFFER");
    return equal;
}

int main(int argc, char *argv[])
{
    static unsigned char original[2048], copied[2048], written[2048], saved[2048];
    unsigned long original_size, size, written_size, saved_size;
    const char *saved_path = "menu_saved.dcl";
    FILE *file;
    int ok = 1;

    if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "usage: show_menu MENU_DCL\n");
        return 2;
    }
    original_size = read_all(file, original, sizeof original);
    fclose(file);

    /* In memory: the size, then a copy. */
    size = MENU_dcl_size();
    ok &= same("copy", copied, MENU_dcl_copy(copied, sizeof copied), original, original_size);

    /* Through a stream. */
    file = tmpfile();
    ok &= file != NULL && MENU_dcl_write(file) == 0;
    if (file != NULL) {
        rewind(file);
        written_size = read_all(file, written, sizeof written);
        fclose(file);
        ok &= same("write", written, written_size, original, original_size);
    }

    /* Into a file of its own. */
    ok &= MENU_dcl_save(saved_path) == 0;
    if ((file = fopen(saved_path, "rb")) != NULL) {
        saved_size = read_all(file, saved, sizeof saved);
        fclose(file);
        remove(saved_path);
        ok &= same("save", saved, saved_size, original, original_size);
    }

    printf("\n%.*s\n", (int)size, (const char *)copied);
    printf("%s\n", ok ? "All four functions give back the bytes of the DCL file."
                      : "The bytes given back differ from the DCL file.");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
