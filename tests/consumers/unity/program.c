/* Checks the third file, and the two that checks.c checks. */

#include "record.h"
#include "three.dcl.h"

#include <stdio.h>
#include <string.h>

int one_and_two(void);

int main(void)
{
    static unsigned char three[64];
    static const char expected[] = "three : dialog { label = \"three\"; ok_only; }\n";
    /* 45 is strlen(expected), with the line feed and without the closing NUL; unscramble() hands
       it back for the last check below, so a change to the text needs a new number here. */
    static const struct record record = {"three", 45};

    return one_and_two() && THREE_dcl_copy(three, sizeof three) == strlen(expected) &&
                   memcmp(three, expected, strlen(expected)) == 0 &&
                   unscramble(&record) == (int)strlen(expected)
               ? 0
               : 1;
}
