// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the five profile selections on their peaks when a new peak table arrives: each selection
// remembers the centre of its peak in the old table and takes the peak of the new table whose
// centre is nearest.
#pragma once

#include "viewer_globals.h"

#include <array>

namespace corvix {

class PeakRematch
{
  public:
    // Takes the centres of the selected peaks from the table still in v.PeakList. Profile 1 takes
    // part only when CurrentPeak > 0; profiles 2..5 when they select a peak.
    explicit PeakRematch(const TViewerGlobals &v);

    // Offers peak i of the new table; on equal distance the earlier peak stays.
    void offer(int index, const TPeakPar &peak);

    // Moves the selections that found a peak to it; the others keep their values. Then every
    // selection is made valid for the new table: CurrentPeak inside it (0 for an empty table),
    // a SelectedPeak beyond it set to none.
    void apply(TViewerGlobals &v) const;

  private:
    struct Slot
    {
        double Centre = -1;
        double Best = 1e100;
        int Index = -1;
    };
    std::array<Slot, 5> m_slots;
};

} // namespace corvix
