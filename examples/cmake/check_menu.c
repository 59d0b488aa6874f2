/* Compares what the embedded menu.dcl gives back with the file itself. */

#include "menu.dcl.h"

#include <string.h>

/* Exits with 2 when the file cannot be opened, 1 on a difference and 0 on a match. */
int main(void)
{
    static unsigned char original[2048], embedded[2048];
    FILE *file = fopen(DCL_PATH, "rb");
    unsigned long size;

    if (file == NULL)
        return 2;
    size = (unsigned long)fread(original, 1, sizeof original, file);
    fclose(file);
    /* Both sizes must equal the count read before memcmp runs, so it compares only bytes that were
       filled in. */
    if (MENU_dcl_size() != size || MENU_dcl_copy(embedded, sizeof embedded) != size ||
        memcmp(original, embedded, size) != 0) {
        fprintf(stderr, "the embedded bytes differ from %s\n", DCL_PATH);
        return 1;
    }
    printf("%lu bytes of menu.dcl, given back unchanged\n", size);
    return 0;
}
