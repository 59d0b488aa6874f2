/* Reads the menu and the icons that dialogs exports, through all four functions. */
#include "../same_bytes.h"
#include "dialogs.h"
#include "icons.dcl.h"
#include "menu.dcl.h"
#include "quiet.h"

int main(void)
{
    int ok = same_bytes(MENU_dcl_copy, MENU_PATH) && same_bytes(ICONS_dcl_copy, ICONS_PATH);

    ok = ok && MENU_dcl_size() == MENU_dcl_copy(NULL, 0) && MENU_dcl_write(NULL) == -1 &&
         MENU_dcl_save("") == -1;
    ok = ok && dialogs_menu_ok() && quiet_menu_ok();
    return ok ? 0 : 1;
}
