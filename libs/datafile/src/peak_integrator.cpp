// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_integrator.h"

#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvix::datafile {

namespace {

// Samples between two windows that are read along rather than skipped.
constexpr int spanGap = 256;

// Adds in double and in index order, so a window's value depends only on its own samples.
double windowSum(const float *samples, int count)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += samples[i];
    return sum;
}

} // namespace

PeakIntegrator::PeakIntegrator(const std::vector<TPeakPar> &peaks, int calibMode,
                               const std::vector<double> &calibParams, int nbrSamples, double sampleInterval,
                               double singleIonSignal)
    : m_nbrSamples(std::max(nbrSamples, 0))
{
    if (sampleInterval > 0 && singleIonSignal > 0 && std::isfinite(sampleInterval * 1e9 / singleIonSignal))
        m_scale = sampleInterval * 1e9 / singleIonSignal;
    for (const TPeakPar &p : peaks) {
        const double a = massToSample(p.LowBorder, calibMode, calibParams);
        const double b = massToSample(p.HighBorder, calibMode, calibParams);
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        int first = -1;
        int last = -1;
        // Only samples wholly inside the borders count. Example: 10.3..14.8 gives samples 11..14.
        // A window outside the spectrum or holding no whole sample gets first = last = -1.
        if (std::isfinite(lo) && std::isfinite(hi) && hi >= 0 && lo <= m_nbrSamples - 1) {
            first = static_cast<int>(std::max(0.0, std::ceil(lo)));
            last = static_cast<int>(std::min<double>(m_nbrSamples - 1, std::floor(hi)));
            if (first > last)
                first = last = -1;
        }
        m_first.push_back(first);
        m_last.push_back(last);
    }
    // Overlapping windows and windows closer than spanGap share a span: copying a short gap is
    // cheaper than a separate piece of the read for every row.
    std::vector<std::size_t> order(m_first.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting by first sample puts peaks with -1 ahead of the rest; the loop below skips them. The
    // spans then come out ascending.
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return m_first[x] < m_first[y]; });
    std::vector<std::size_t> spanOf(m_first.size(), 0);
    for (const std::size_t p : order) {
        if (m_first[p] < 0)
            continue;
        // A window is merged into the last span when it starts no more than spanGap samples after
        // that span ends. Example: span 100..200 absorbs a window starting at 400, since 400 <=
        // 200 + 1 + 256.
        if (!m_spans.empty() && m_first[p] <= m_spans.back().last + 1 + spanGap)
            m_spans.back().last = std::max(m_spans.back().last, m_last[p]);
        else
            m_spans.push_back({m_first[p], m_last[p]});
        spanOf[p] = m_spans.size() - 1;
    }
    std::vector<int> spanOffset;
    for (const SampleSpan &s : m_spans) {
        // Each span's offset in the packed buffer is the sum of the sample counts of the spans
        // before it.
        spanOffset.push_back(m_packedSamples);
        m_packedSamples += s.count();
    }
    m_packedFirst.assign(m_first.size(), -1);
    int64_t windowSamples = 0;
    for (std::size_t p = 0; p < m_first.size(); ++p)
        if (m_first[p] >= 0) {
            // Example: spans 100..200 and 600..650 sit at offsets 0 and 101, so a window starting
            // at 610 starts at 101 + 10 = 111 in the packed data.
            m_packedFirst[p] = spanOffset[spanOf[p]] + (m_first[p] - m_spans[spanOf[p]].first);
            windowSamples += m_last[p] - m_first[p] + 1;
        }
    // The running sum is chosen when the windows together cover more than four times the
    // spectrum's samples plus the peak count. Example: 1000 samples and 10 peaks give a limit of
    // 4040 window samples.
    m_viaPrefix = windowSamples > 4 * (int64_t{m_nbrSamples} + static_cast<int64_t>(m_first.size()));
    if (m_viaPrefix)
        m_prefix.assign(static_cast<std::size_t>(m_nbrSamples) + 1, 0.0);
}

// The running sum is built over count samples, and each window's sum is m_prefix[first + n] -
// m_prefix[first]. The length n always comes from the unpacked borders, which give the same length
// in both layouts.
void PeakIntegrator::sumViaPrefix(const float *samples, int count, const std::vector<int> &firsts,
                                  float *peaks)
{
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += samples[i];
        m_prefix[static_cast<std::size_t>(i) + 1] = sum;
    }
    for (std::size_t p = 0; p < firsts.size(); ++p) {
        const int first = firsts[p];
        const int n = m_last[p] - m_first[p] + 1;
        peaks[p] = first < 0 ? 0.0f
                             : static_cast<float>((m_prefix[static_cast<std::size_t>(first + n)] -
                                                   m_prefix[static_cast<std::size_t>(first)]) *
                                                  m_scale);
    }
}

void PeakIntegrator::integrate(const float *spectrum, float *peaks)
{
    if (m_viaPrefix)
        return sumViaPrefix(spectrum, m_nbrSamples, m_first, peaks);
    for (std::size_t p = 0; p < m_first.size(); ++p) {
        const int first = m_first[p];
        peaks[p] = first < 0
                       ? 0.0f
                       : static_cast<float>(windowSum(spectrum + first, m_last[p] - first + 1) * m_scale);
    }
}

void PeakIntegrator::integratePacked(const float *packed, float *peaks)
{
    if (m_viaPrefix)
        return sumViaPrefix(packed, m_packedSamples, m_packedFirst, peaks);
    for (std::size_t p = 0; p < m_first.size(); ++p) {
        const int first = m_packedFirst[p];
        peaks[p] = first < 0
                       ? 0.0f
                       : static_cast<float>(windowSum(packed + first, m_last[p] - m_first[p] + 1) * m_scale);
    }
}

} // namespace corvix::datafile
