// SPDX-License-Identifier: GPL-3.0-or-later
#include "axis_ticker_log.h"

#include "mdi_child.h"
#include "number_format.h"

namespace corvix {

QString TLogAxisTicker::getTickLabel(double tick, const QLocale &, QChar, int)
{
    // The locale, format character and precision passed in are ignored; the separators come from
    // TMDIChild.
    return QString::fromStdString(axisExponentText(tick, TMDIChild::localeSeparators()));
}

} // namespace corvix
