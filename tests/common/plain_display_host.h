// SPDX-License-Identifier: GPL-3.0-or-later
// A display host over a plain cache for window tests: no file, a refresh path that does nothing,
// fit results in plain arrays.
#pragma once
#include "display_host.h"

#include <string>

namespace corvix::test {

class PlainDisplayHost : public TDisplayHost
{
  public:
    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return ""; }
    std::string dataSourceText() const override { return "test"; }
    double *peakFitResult() override { return m_fitResult; }
    double *peakMaximum() override { return m_maximum; }
    double tofSpectrumSum() const override { return 0; }
    void refreshAfterSelectionChange() override {}
    void forceRefillAndUpdate() override {}
    void rereadSpectrumAndUpdate() override {}
    void displayClosed(DisplayKind) override {}

    TDataCache m_cache;
    double m_fitResult[10] = {};
    double m_maximum[2] = {};
};

} // namespace corvix::test
