/* Whether the bytes that `copy`, one of the generated NAME_dcl_copy functions, gives back are
   those of the file at `path`; says which file differs when they are not. */

#include <stdio.h>
#include <string.h>

static int same_bytes(unsigned long (*copy)(void*, unsigned long), const char* path)
{
    static unsigned char original[2048], embedded[2048];
    FILE* file = fopen(path, "rb");
    unsigned long size;

    if (file == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        return 0;
    }
    size = fread(original, 1, sizeof original, file);
    fclose(file);
    if (copy(embedded, sizeof embedded) != size || memcmp(original, embedded, size) != 0) {
        fprintf(stderr, "the embedded bytes differ from %s\n", path);
        return 0;
    }
    return 1;
}
