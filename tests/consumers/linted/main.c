/*
 * Exits 1 when the two embedded files have equal sizes, otherwise 0.
 */
#include "about.dcl.h"
#include "menu.dcl.h"

int main(void)
{
    return MENU_dcl_size() == ABOUT_dcl_size() ? 1 : 0;
}
