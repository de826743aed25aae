/*
 * Runs GMime's global initialisation on the first call; later and concurrent calls reuse the
 * static's result.
 */
#include "gmime_handle.h"

void ensureGMimeInitialized()
{
    static const bool initialized = [] {
        g_mime_init();
        return true;
    }();
    (void)initialized;
}
