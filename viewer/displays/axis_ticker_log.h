// SPDX-License-Identifier: GPL-3.0-or-later
// Value-axis labels of a logarithmic axis in the pattern "0.00E+00".
#pragma once

#include <qcustomplot.h>

namespace corvix {

class TLogAxisTicker : public QCPAxisTickerLog
{
  protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;
};

} // namespace corvix
