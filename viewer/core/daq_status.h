// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window shows and allows in each recorder/acquisition state (V.DaqState).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvix {

// The values of V.DaqState.
enum DaqStateValue : int32_t {
    DaqRecorderNotRunning = 0,
    DaqRecorderIdle = 1,
    DaqAcquisitionActive = 2,
    DaqLastWriteShown = 3,
    DaqViewerOnly = 4,
};

// Enable states of the main window's controls in one DaqState. Optional entries are left as they
// are when empty.
struct DaqStatusView
{
    std::string Panel1, Panel2;
    bool Start = false;
    bool Stop = false;
    bool OpenFileAndBufSelectors = false; // open-file action, buf edit, its up-down, buf "Avg."
    bool WriteSelectors = false;          // write edit, its up-down, write "Avg."
    bool RecorderConfiguration = false;   // the six "Show ..." actions of the Acquisition menu
    bool UseAvgBoxVisible = true;         // the spectrum display's "use avg. settings" box
    std::optional<bool> UserBlockButton;
    std::optional<bool> LogEntryButton;
    std::optional<bool> PreviousNextFile;
    std::optional<bool> ShowProperties;
    std::optional<bool> ChannelBoxes; // the spectrum display's channel check boxes
};

// The view of one state; acquisitionWritesFile tells whether the running acquisition writes a
// data file (state 2 only). An unknown state is shown as "recorder not running".
DaqStatusView daqStatusView(int32_t daqState, bool acquisitionWritesFile);

} // namespace corvix
