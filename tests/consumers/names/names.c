/* Each file's functions, declared by its header, give back a byte count. */

#include "Menu.Dcl.h"
#include "a1.dcl.h"
#include "a_b.dcl.h"
#include "dlg.h"
#include "main_menu.dcl.h"
#include "x.tar.dcl.h"

int main(void)
{
    return MAIN_MENU_dcl_size() == 5 && A1_dcl_size() == 2 && MENU_dcl_size() == 4 &&
                   X_dcl_size() == 1 && DLG_dcl_size() == 3 && A_B_dcl_size() == 3
               ? 0
               : 1;
}
