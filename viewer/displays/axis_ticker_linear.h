// SPDX-License-Identifier: GPL-3.0-or-later
// Value-axis labels of a linear axis in the pattern "#,##0.###" with the user's separators, or
// "0.00E+00" for spans too small for three decimals.
#pragma once

#include <qcustomplot.h>

namespace corvix {

class TLinearAxisTicker : public QCPAxisTicker
{
  public:
    void setExponentLabels(bool on) { m_exponent = on; }
    bool exponentLabels() const { return m_exponent; }

  protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;

  private:
    bool m_exponent = false;
};

} // namespace corvix
