// SPDX-License-Identifier: GPL-3.0-or-later
// The display windows' host in the benchmarks: a plain cache (its own or the caller's) and a
// refresh path that does nothing, so only the window's own redraw is timed.
#pragma once
#include "display_host.h"

#include <string>

namespace corvix {

class BenchHost : public TDisplayHost
{
  public:
    BenchHost() : m_cache(m_ownCache) {}
    BenchHost(TDataCache &cache, std::string fileName) : m_cache(cache), m_fileName(std::move(fileName)) {}

    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return m_fileName; }
    std::string dataSourceText() const override { return m_fileName.empty() ? "bench" : m_fileName; }
    double *peakFitResult() override { return m_fit; }
    double *peakMaximum() override { return m_max; }
    double tofSpectrumSum() const override { return 0; }
    void refreshAfterSelectionChange() override {}
    void forceRefillAndUpdate() override {}
    void rereadSpectrumAndUpdate() override {}
    void displayClosed(DisplayKind) override {}

  private:
    TDataCache m_ownCache;

  public:
    TDataCache &m_cache;
    std::string m_fileName;
    double m_fit[10] = {};
    double m_max[2] = {};
};

} // namespace corvix
