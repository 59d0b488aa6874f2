/*
 * Exits 0 only if both embedded names give back the bytes at MENU_PATH.
 */
#include "../same_bytes.h"
#include "about.dcl.h"
#include "menu.dcl.h"

int main(void)
{
    return same_bytes(MENU_dcl_copy, MENU_PATH) && same_bytes(ABOUT_dcl_copy, MENU_PATH) ? 0 : 1;
}
