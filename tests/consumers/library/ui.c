/* The library reads back its own menu, whatever the program that links it embeds. */

#include "menu.dcl.h"

#include "../same_bytes.h"

int ui_has_its_menu(void);

int ui_has_its_menu(void)
{
    return same_bytes(MENU_dcl_copy, MENU_PATH);
}
