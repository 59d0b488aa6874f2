#include "quiet_export.h"

/* Whether quiet reads its own menu back, whatever menu the program holds. */
QUIET_EXPORT int quiet_menu_ok(void);
