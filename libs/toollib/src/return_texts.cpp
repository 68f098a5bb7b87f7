// SPDX-License-Identifier: GPL-3.0-or-later
// Texts for the return codes shared by the data-file, tool and acquisition libraries.
#include "toollib.h"

// Every code gets a static string that the caller must not free. Unknown codes get a fixed text
// rather than null.
extern "C" TOOLLIB_API const char *VmTranslateReturnValue(int code)
{
    switch (code) {
    case VM_SUCCESS:
        return "success";
    case VM_ERROR:
        return "error";
    case VM_INVALID_PARAM:
        return "invalid parameter";
    case VM_INVALID_VALUE:
        return "invalid value";
    case VM_OUT_OF_BOUNDS:
        return "index out of bounds";
    case VM_SIZE:
        return "buffer too small (or size query answered)";
    case VM_IO_ERROR:
        return "input/output error";
    case VM_TIMEOUT:
        return "timeout";
    case VM_LIST_CUT:
        return "result list was cut";
    case VM_NO_DATA:
        return "no data";
    case VM_NOT_AVAILABLE:
        return "not available";
    case VM_FILE_CORRUPT:
        return "file corrupt";
    case VM_NO_MEMORY:
        return "out of memory";
    case VM_BUSY:
        return "busy";
    default:
        return "unknown return code";
    }
}
