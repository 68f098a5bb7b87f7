// SPDX-License-Identifier: GPL-3.0-or-later
#include "axis_ticker_linear.h"

#include "mdi_child.h"
#include "number_format.h"

#include <cmath>

namespace corvix {

QString TLinearAxisTicker::getTickLabel(double tick, const QLocale &, QChar, int)
{
    // Ticks near zero carry rounding noise from the tick step.
    if (std::fabs(tick) < 1e-12)
        tick = 0;
    const NumberSeparators sep = TMDIChild::localeSeparators();
    return QString::fromStdString(m_exponent ? axisExponentText(tick, sep) : axisNumberText(tick, sep));
}

} // namespace corvix
