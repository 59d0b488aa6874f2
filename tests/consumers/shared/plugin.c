/*
 * Exports a single function, which returns the constant 1.
 */
#include "plugin_export.h"

PLUGIN_EXPORT int plugin_version(void);

int plugin_version(void)
{
    return 1;
}
