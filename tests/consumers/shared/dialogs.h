#include "dialogs_export.h"

/* Whether dialogs reads its own menu back: the library's one function of its own. */
DIALOGS_EXPORT int dialogs_menu_ok(void);
