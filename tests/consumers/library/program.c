/* Uses the headers that ui and icons share, and checks that each target reads its own bytes. */

#include "icons.dcl.h"
#include "menu.dcl.h"
#ifdef PROGRAM_MENU_HEADER
#include PROGRAM_MENU_HEADER
#endif

#include "../same_bytes.h"

int ui_has_its_menu(void);
int icons_linked(void);

int main(void)
{
    int ok = ui_has_its_menu() && icons_linked() && same_bytes(ICONS_dcl_copy, ICONS_PATH) &&
             MENU_dcl_size() > 0;
#ifdef PROGRAM_MENU_COPY
    ok = ok && same_bytes(PROGRAM_MENU_COPY, PROGRAM_MENU_PATH);
#endif
    return ok ? 0 : 1;
}
