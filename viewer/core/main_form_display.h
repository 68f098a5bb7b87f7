// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window asks of its display windows. Every display window implements it.
#pragma once

#include <cstdint>

namespace corvix {

class MainFormDisplay
{
  public:
    virtual ~MainFormDisplay() = default;
    // Draws the cache and the selection as they are now.
    virtual void RedrawDisplay() = 0;
    // Called after every change of V.DaqState (the spectrum display shows or hides its
    // "use avg. settings" box and enables its channel boxes from it).
    virtual void daqStateChanged(int32_t /*daqState*/) {}
    // Auto-scales to new data, with its "all data" traces switched on for the scaling only.
    virtual void rescaleAll() {}
    // The image display's own image size for image type 4 (segments per row, rows); 0 x 0 until
    // a fold width was chosen and for every other window.
    struct ImageFold
    {
        int32_t Width = 0;
        int32_t Height = 0;
    };
    virtual ImageFold imageFold() const { return {}; }
};

} // namespace corvix
