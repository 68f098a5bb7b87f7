// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

// Always reports VM_NOT_AVAILABLE and never reads its arguments.
extern "C" TOOLLIB_API int VmNistLibrarySearch(int, const double *, const double *, int, int)
{
    return VM_NOT_AVAILABLE;
}
