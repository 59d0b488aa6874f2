/*
 * Passes on the embedded menu's byte count through a function of its own.
 */
#include "menu.dcl.h"

unsigned long dialogs_menu_size(void);

unsigned long dialogs_menu_size(void)
{
    return MENU_dcl_size();
}
