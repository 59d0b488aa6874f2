/* Each name gives back the bytes of the file it was given for. */

#include "about_box.dcl.h"
#include "menu.dcl.h"
#include "other_menu.dcl.h"

#include "../same_bytes.h"

int main(void)
{
    return same_bytes(ABOUT_BOX_dcl_copy, ABOUT_PATH) && same_bytes(MENU_dcl_copy, MENU_PATH) &&
                   same_bytes(OTHER_MENU_dcl_copy, MENU_PATH)
               ? 0
               : 1;
}
