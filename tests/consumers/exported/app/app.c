/*
 * Exits 0 only if its own embedded copies match their files and ui_secret_ok() agrees;
 * OWN_SECRET_PATH adds one more copy to check.
 */
#include "icons.dcl.h"
#include "menu.dcl.h"
#ifdef OWN_SECRET_PATH
#include "secret.dcl.h"
#endif
#include "../../same_bytes.h"

int ui_secret_ok(void);

int main(void)
{
    int ok = same_bytes(MENU_dcl_copy, MENU_PATH) && same_bytes(ICONS_dcl_copy, ICONS_PATH) &&
             ui_secret_ok();
#ifdef OWN_SECRET_PATH
    ok = ok && same_bytes(SECRET_dcl_copy, OWN_SECRET_PATH);
#endif
    return ok ? 0 : 1;
}
