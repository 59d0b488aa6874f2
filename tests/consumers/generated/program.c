/* The files made at build time come back as they were made. */

#include "gen.dcl.h"
#include "other.dcl.h"

#include "../same_bytes.h"

int main(void)
{
    return same_bytes(GEN_dcl_copy, GEN_PATH) && same_bytes(OTHER_dcl_copy, OTHER_PATH) ? 0 : 1;
}
