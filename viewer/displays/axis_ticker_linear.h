// SPDX-License-Identifier: GPL-3.0-or-later
// Value-axis labels of a linear axis in the pattern "#,##0.###" with the user's separators.
#pragma once

#include <qcustomplot.h>

namespace corvix {

class TLinearAxisTicker : public QCPAxisTicker
{
  protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;
};

} // namespace corvix
