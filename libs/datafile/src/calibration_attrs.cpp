// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration_attrs.h"

#include "file_layout.h"
#include "h5_util.h"
#include "text_slot.h"

#include <algorithm>
#include <string>

namespace corvix::datafile {

bool writeCalibAttrs(hid_t group, int mode, const double *params, int nbrParams)
{
    // All sixteen parameters are kept (unused ones 0) so that a new calibration only overwrites.
    bool ok = writeIntAttr(group, layout::attrCalibMode, mode) &&
              writeIntAttr(group, layout::attrCalibNbrParams, nbrParams);
    for (int i = 0; ok && i < layout::maxCalibParams; ++i)
        ok = writeDoubleAttr(group, layout::attrCalibParamPrefix + std::to_string(i + 1),
                             i < nbrParams ? params[i] : 0.0);
    if (ok && nbrParams >= 2)
        ok = writeDoubleAttr(group, layout::attrCalibA, params[0]) &&
             writeDoubleAttr(group, layout::attrCalibB, params[1]);
    return ok;
}

bool writeCalibPoints(hid_t group, int nbrPoints, const double *masses, const double *timebins,
                      const double *weights, const char *labels)
{
    // Points beyond the count are cleared rather than removed, and slots exist up to
    // calibPointSlots, so that changing the list only overwrites attributes in place.
    const int64_t old = std::clamp<int64_t>(readIntAttr(group, ".", layout::attrCalibNbrPoints).value_or(0),
                                            0, int64_t{1} << 16);
    const int64_t slots = std::max<int64_t>({old, nbrPoints, layout::calibPointSlots});
    bool ok = writeIntAttr(group, layout::attrCalibNbrPoints, nbrPoints);
    for (int64_t k = 1; ok && k <= slots; ++k) {
        const bool used = k <= nbrPoints;
        const std::size_t i = static_cast<std::size_t>(k - 1);
        const std::string n = std::to_string(k);
        const std::string_view label =
            used && labels ? slotText(labels + i * layout::textSlot, layout::textSlot) : std::string_view{};
        ok = writeDoubleAttr(group, "MassCalibration m" + n, used ? masses[i] : 0.0) &&
             writeDoubleAttr(group, "MassCalibration t" + n, used ? timebins[i] : 0.0) &&
             writeDoubleAttr(group, "MassCalibration w" + n, used ? weights[i] : 0.0) &&
             writeSlotStringAttr(group, "MassCalibration l" + n, std::string(label), layout::textSlot);
    }
    return ok;
}

} // namespace corvix::datafile
