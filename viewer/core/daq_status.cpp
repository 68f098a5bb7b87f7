// SPDX-License-Identifier: GPL-3.0-or-later
#include "daq_status.h"

namespace corvix {

namespace {
// Each status text starts with three spaces, and the panels show them as they are.
constexpr const char *kNotRunning = "   CorvixRec not running";
constexpr const char *kRunning = "   CorvixRec running";
constexpr const char *kNoAcquisition = "   No active acquisition";
constexpr const char *kAcquisitionActive = "   Acquisition active";
constexpr const char *kViewerOnly = "   Viewer only";
} // namespace

// Starts from the struct's defaults: every button off and every optional entry empty. It sets only
// what the state turns on or forces, so an optional entry that is not touched leaves the window's
// control as it is.
DaqStatusView daqStatusView(int32_t daqState, bool acquisitionWritesFile)
{
    DaqStatusView s;
    // The box is hidden only while an acquisition runs, and shown in every other state, including
    // an unknown one.
    s.UseAvgBoxVisible = daqState != DaqAcquisitionActive;
    switch (daqState) {
    case DaqRecorderIdle:
        s.Panel1 = kRunning;
        s.Panel2 = kNoAcquisition;
        s.Start = true;
        s.OpenFileAndBufSelectors = true;
        s.WriteSelectors = true;
        s.RecorderConfiguration = true;
        break;
    case DaqAcquisitionActive:
        s.Panel1 = kRunning;
        s.Panel2 = kAcquisitionActive;
        s.Stop = true;
        s.UserBlockButton = false;
        // With acquisitionWritesFile false, LogEntryButton stays empty rather than false, so the
        // button keeps whatever state it had.
        if (acquisitionWritesFile)
            s.LogEntryButton = true;
        s.ChannelBoxes = true;
        s.PreviousNextFile = false;
        s.ShowProperties = true;
        break;
    case DaqLastWriteShown:
        s.Panel1 = kRunning;
        s.Panel2 = kNoAcquisition;
        s.Start = true;
        s.OpenFileAndBufSelectors = true;
        s.RecorderConfiguration = true;
        s.UserBlockButton = false;
        s.LogEntryButton = false;
        s.PreviousNextFile = false;
        break;
    // Viewer only: neither Start nor Stop is enabled, and both panels carry the same text.
    case DaqViewerOnly:
        s.Panel1 = kViewerOnly;
        s.Panel2 = kViewerOnly;
        s.OpenFileAndBufSelectors = true;
        s.WriteSelectors = true;
        break;
    // Covers DaqRecorderNotRunning (0) and any value outside the enum, for example -1 or 7.
    default:
        s.Panel1 = kNotRunning;
        s.Panel2 = kNoAcquisition;
        s.OpenFileAndBufSelectors = true;
        s.WriteSelectors = true;
        s.UserBlockButton = false;
        s.LogEntryButton = false;
        break;
    }
    return s;
}

} // namespace corvix
