/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The tool library's public interface. Every call returns 4 on success, 9 for an answered size
   query or a too-small buffer, other codes for failures (text: VmTranslateReturnValue). */
#pragma once

#include "corvix_types.h"

#if defined(__GNUC__)
#define TOOLLIB_API __attribute__((visibility("default")))
#else
#define TOOLLIB_API
#endif

#include "toollib_chem.h" /* elements, formulas, isotopes, decomposition, ion mobility, search, texts */
#include "toollib_fit.h"  /* calibration, resolution, single- and multi-peak fits */
