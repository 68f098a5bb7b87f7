// SPDX-License-Identifier: GPL-3.0-or-later
// What the acquisition loop takes from the recorder when it starts: the dimensions, timing,
// calibration and peak list of the acquisition descriptor, the recorder parameters that go with
// them, and the registered user-data sources with their descriptions and current values.
#pragma once

#include "acquisition.h"
#include "viewer_globals.h"

namespace corvix {

// Copies the descriptor into v and reads the peak list and the timing and ion-mobility
// parameters from the recorder.
void takeAcquisitionDimensions(const TAcqDescriptor &d, TViewerGlobals &v);

// True when v holds the dimensions of d, those the cache was allocated for: only then may data
// described by d be read into the cache. v may hold fewer writes than d (an acquisition stopped
// early shows its completed writes only).
bool dimensionsTaken(const TAcqDescriptor &d, const TViewerGlobals &v);

// Replaces v.RegDataSources by the recorder's registered sources with their descriptions and
// current values.
void readAcquisitionRegisteredData(TViewerGlobals &v);

} // namespace corvix
