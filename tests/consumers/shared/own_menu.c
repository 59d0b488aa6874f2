/* Its own menu.dcl beside quiet's hidden one: each reads its own bytes. */
#include "../same_bytes.h"
#include "menu.dcl.h"
#include "quiet.h"

int main(void)
{
    return same_bytes(MENU_dcl_copy, MENU_PATH) && quiet_menu_ok() ? 0 : 1;
}
