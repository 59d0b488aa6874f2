/* Checks two of the three files, from a second source of the unity batch. */

#include "../same_bytes.h"
#include "one.dcl.h"
#include "record.h"
#include "two.dcl.h"

int one_and_two(void);

int one_and_two(void)
{
    return same_bytes(ONE_dcl_copy, DCL_DIR "/one.dcl") &&
           same_bytes(TWO_dcl_copy, DCL_DIR "/two.dcl");
}

int unscramble(const struct record* record)
{
    return record->length;
}
