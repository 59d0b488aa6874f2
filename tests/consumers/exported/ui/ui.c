/*
 * Compares the embedded secret with the file at SECRET_PATH and requires a nonempty menu.
 */
#include "../../same_bytes.h"
#include "menu.dcl.h"
#include "secret.dcl.h"

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int ui_secret_ok(void);

int ui_secret_ok(void)
{
    return MENU_dcl_size() > 0 && same_bytes(SECRET_dcl_copy, SECRET_PATH);
}
