// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration_attrs.h"

#include "file_layout.h"
#include "h5_util.h"
#include "text_slot.h"

#include <string>

namespace corvix::datafile {

bool writeCalibAttrs(hid_t group, int mode, const double *params, int nbrParams)
{
    bool ok = writeIntAttr(group, layout::attrCalibMode, mode) &&
              writeIntAttr(group, layout::attrCalibNbrParams, nbrParams);
    for (int i = 0; ok && i < nbrParams; ++i)
        ok = writeDoubleAttr(group, layout::attrCalibParamPrefix + std::to_string(i + 1), params[i]);
    for (int i = nbrParams; ok && i < layout::maxCalibParams; ++i) {
        const std::string name = layout::attrCalibParamPrefix + std::to_string(i + 1);
        if (H5Aexists(group, name.c_str()) > 0)
            ok = H5Adelete(group, name.c_str()) >= 0;
    }
    if (ok && nbrParams >= 2)
        ok = writeDoubleAttr(group, layout::attrCalibA, params[0]) &&
             writeDoubleAttr(group, layout::attrCalibB, params[1]);
    return ok;
}

bool writeCalibPoints(hid_t group, int nbrPoints, const double *masses, const double *timebins,
                      const double *weights, const char *labels)
{
    const auto old = readIntAttr(group, ".", layout::attrCalibNbrPoints).value_or(0);
    bool ok = writeIntAttr(group, layout::attrCalibNbrPoints, nbrPoints);
    for (int k = 1; ok && k <= nbrPoints; ++k) {
        const std::string n = std::to_string(k);
        const std::string_view label =
            labels ? slotText(labels + static_cast<std::size_t>(k - 1) * layout::textSlot, layout::textSlot)
                   : std::string_view{};
        ok = writeDoubleAttr(group, "MassCalibration m" + n, masses[k - 1]) &&
             writeDoubleAttr(group, "MassCalibration t" + n, timebins[k - 1]) &&
             writeDoubleAttr(group, "MassCalibration w" + n, weights[k - 1]) &&
             writeStringAttr(group, "MassCalibration l" + n, std::string(label));
    }
    for (int64_t k = nbrPoints + 1; ok && k <= std::min<int64_t>(old, 1 << 20); ++k) {
        for (const char *prefix :
             {"MassCalibration m", "MassCalibration t", "MassCalibration w", "MassCalibration l"}) {
            const std::string name = prefix + std::to_string(k);
            if (H5Aexists(group, name.c_str()) > 0 && H5Adelete(group, name.c_str()) < 0)
                ok = false;
        }
    }
    return ok;
}

} // namespace corvix::datafile
