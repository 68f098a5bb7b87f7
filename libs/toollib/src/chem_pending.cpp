// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

extern "C" TOOLLIB_API int VmEncImsGetSequence(int, int, int *, unsigned char *)
{
    return VM_NOT_AVAILABLE;
}

extern "C" TOOLLIB_API int VmEncImsCorrelateMultiProfiles(void *, int, int, int, float, int, int, int)
{
    return VM_NOT_AVAILABLE;
}

extern "C" TOOLLIB_API void VmEncImsCleanup(void) {}

extern "C" TOOLLIB_API int VmNistLibrarySearch(int, const double *, const double *, int, int)
{
    return VM_NOT_AVAILABLE;
}
