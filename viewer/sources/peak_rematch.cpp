// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_rematch.h"

#include <cmath>

namespace corvix {

namespace {

// Slots 1, 2 and 3 map to SelectedPeak2..4; every other slot value, 0 included, maps to
// SelectedPeak5, so only 1..4 give distinct fields.
int32_t *selectedField(TViewerGlobals &v, size_t slot)
{
    switch (slot) {
    case 1:
        return &v.SelectedPeak2;
    case 2:
        return &v.SelectedPeak3;
    case 3:
        return &v.SelectedPeak4;
    default:
        return &v.SelectedPeak5;
    }
}

} // namespace

PeakRematch::PeakRematch(const TViewerGlobals &v)
{
    const int32_t size = int32_t(v.PeakList.size());
    // CurrentPeak is a 0-based index, and 0 is left out, so a selection of peak 0 is not followed.
    // The SelectedPeak fields below are 1-based with 0 for none: SelectedPeak3 = 3 reads
    // PeakList[2].
    if (v.CurrentPeak > 0 && v.CurrentPeak < size)
        m_slots[0].Centre = peakCentre(v.PeakList[size_t(v.CurrentPeak)]);
    const int32_t selected[4] = {v.SelectedPeak2, v.SelectedPeak3, v.SelectedPeak4, v.SelectedPeak5};
    for (size_t k = 1; k < 5; ++k)
        if (selected[k - 1] >= 1 && selected[k - 1] <= size)
            m_slots[k].Centre = peakCentre(v.PeakList[size_t(selected[k - 1] - 1)]);
}

void PeakRematch::offer(int index, const TPeakPar &peak)
{
    const double centre = peakCentre(peak);
    for (Slot &s : m_slots) {
        // A slot without a remembered centre (still -1, or any centre not above 0) never takes a
        // peak; the negated comparison also skips a NaN centre.
        if (!(s.Centre > 0))
            continue;
        const double distance = std::fabs(centre - s.Centre);
        // The strict comparison keeps the earlier peak when two are equally near.
        if (distance < s.Best) {
            s.Best = distance;
            s.Index = index;
        }
    }
}

void PeakRematch::apply(TViewerGlobals &v) const
{
    // Slot 0 stores the 0-based index as it is; the other slots add 1 because their fields are
    // 1-based.
    if (m_slots[0].Index >= 0)
        v.CurrentPeak = m_slots[0].Index;
    for (size_t k = 1; k < 5; ++k)
        if (m_slots[k].Index >= 0)
            *selectedField(v, k) = m_slots[k].Index + 1;

    // A settings file or an earlier file may have left selections the new table does not have.
    if (v.CurrentPeak < 0 || v.NbrPeaks < 1)
        v.CurrentPeak = 0;
    else if (v.CurrentPeak >= v.NbrPeaks)
        v.CurrentPeak = v.NbrPeaks - 1;
    // Values 1..NbrPeaks are kept; anything else becomes 0, meaning no peak selected.
    for (size_t k = 1; k < 5; ++k) {
        int32_t *field = selectedField(v, k);
        if (*field < 0 || *field > v.NbrPeaks)
            *field = 0;
    }
}

} // namespace corvix
