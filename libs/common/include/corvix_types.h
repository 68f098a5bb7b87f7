/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Records exchanged between the viewer and the data-file and tool libraries. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a peak table: 76 bytes, packed as stored in data files. */
typedef struct TPeakPar
{
    char Label[64];  /* zero-terminated 8-bit text */
    float Mass;      /* Th */
    float LowBorder; /* integration borders, Th */
    float HighBorder;
} TPeakPar;

/* Library return codes. */
enum {
    VM_SUCCESS = 4,
    VM_ERROR = 5,
    VM_INVALID_PARAM = 6,
    VM_INVALID_VALUE = 7,
    VM_OUT_OF_BOUNDS = 8,
    VM_SIZE = 9, /* size query answered, or buffer too small */
    VM_IO_ERROR = 10,
    VM_TIMEOUT = 11,
    VM_LIST_CUT = 12,
    VM_NO_DATA = 13,
    VM_NOT_AVAILABLE = 14,
    VM_FILE_CORRUPT = 15,
    VM_NO_MEMORY = 16,
    VM_BUSY = 17
};

/* Progress callback of long writer calls: percent done, caller's pointer; return 0. */
typedef int (*VmProgressCallback)(double percent, void *user);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TPeakPar) == 76, "TPeakPar is 76 bytes");
#endif
