/*
 * Answers quiet_menu_ok() by comparing the embedded menu with the file at MENU_PATH.
 */
#include "quiet.h"

#include "../same_bytes.h"
#include "menu.dcl.h"

int quiet_menu_ok(void)
{
    return same_bytes(MENU_dcl_copy, MENU_PATH);
}
