// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_export.h"

#include "number_text.h"
#include "text_export.h"
#include "toollib_fit.h"

namespace corvix {

namespace {

// Builds the "_S<segment>_B<buf>_W<write>" tail from the current selection indices; for example,
// segment 2, buf 0 and write 5 give "_S2_B0_W5".
std::string selectionSuffix(const TViewerGlobals &v)
{
    return "_S" + std::to_string(v.CurrentSegment) + "_B" + std::to_string(v.CurrentBuf) + "_W" +
           std::to_string(v.CurrentWrite);
}

// Writes the start and end index of segment, buf and write. Without avg each end repeats its
// start; with avg the ends come from the averaging end fields.
void addSelectionLines(TextExportLines &out, const TViewerGlobals &v, bool avg)
{
    out.add("Segment start index: " + std::to_string(v.CurrentSegment));
    out.add("Segment end index: " + std::to_string(avg ? v.SegmentAvgEnd : v.CurrentSegment));
    out.add("Buf start index: " + std::to_string(v.CurrentBuf));
    out.add("Buf end index: " + std::to_string(avg ? v.BufAvgEnd : v.CurrentBuf));
    out.add("Write start index: " + std::to_string(v.CurrentWrite));
    out.add("Write end index: " + std::to_string(avg ? v.WriteAvgEnd : v.CurrentWrite));
}

} // namespace

// Appends each trace title after an underscore, in the given order, then the selection tail;
// titles "Combined" and "Average" give "_Combined_Average_S…".
std::string spectrumExportSuffix(const TViewerGlobals &v, const std::vector<ExportTrace> &traces)
{
    std::string s;
    for (const auto &t : traces)
        s += "_" + t.Title;
    return s + selectionSuffix(v);
}

std::string stickExportSuffix(const TViewerGlobals &v)
{
    return selectionSuffix(v);
}

std::string spectrumExportText(const TViewerGlobals &v, const std::string &dataSource, bool useAvgSettings,
                               const std::vector<ExportTrace> &traces)
{
    TextExportLines out;
    out.addHeader("mass spectrum", "=============", dataSource);
    addSelectionLines(out, v, useAvgSettings);
    // A negative sample count is clamped to zero, which leaves the table with only its header.
    const int32_t n = v.NbrSamples > 0 ? v.NbrSamples : 0;
    const double dt = v.SampleInterval;
    // The length in µs is n·dt·1e6; for example, 1000 samples at a 1e-9 interval give 1 µs.
    out.add("Spectrum length: " + std::to_string(n) + " points (" + formatG(n * dt * 1e6) + " µs)");
    out.add("");
    std::string titles = "mass\ttof (µs)";
    for (const auto &t : traces)
        titles += "\t" + t.Title;
    out.add(titles);
    for (int32_t i = 0; i < n; ++i) {
        // The first column is the mass calibrated from sample index i, the second is i·dt in µs.
        std::string line = formatG(VmTof2Mass(i, v.MassCalibMode, v.MassCalibParams));
        line += "\t" + formatG(i * dt * 1e6);
        for (const auto &t : traces) {
            line += "\t";
            // A trace with no data, or shorter than n, leaves an empty cell, so the tabs still
            // keep later columns aligned.
            if (t.Y != nullptr && size_t(i) < t.Y->size())
                line += formatG((*t.Y)[size_t(i)]);
        }
        out.add(std::move(line));
    }
    return out.bytes();
}

std::string stickExportText(const TViewerGlobals &v, const TDataCache &cache, const std::string &dataSource,
                            bool useAvgSettings)
{
    TextExportLines out;
    out.addHeader("stick spectrum", "=============", dataSource);
    addSelectionLines(out, v, useAvgSettings);
    std::string titles = "stickMass / Th\tstickIntensity / ion/ex.";
    if (v.HasSecondTof)
        titles += "\tstickIntensity 2nd TOF / ion/ex.";
    out.add(titles);
    // The stick arrays are read three values per peak, taking index 3p+1, so peak 2 reads element
    // 7. Past the array end the cell is left empty.
    auto stick = [](const std::vector<double> &a, size_t p) {
        const size_t k = 3 * p + 1;
        return k < a.size() ? formatG(a[k]) : std::string();
    };
    for (size_t p = 0; p < v.PeakList.size(); ++p) {
        std::string line = formatG(double(v.PeakList[p].Mass)) + "\t" + stick(cache.StickY, p);
        if (v.HasSecondTof)
            line += "\t" + stick(cache.StickY2, p);
        out.add(std::move(line));
    }
    return out.bytes();
}

} // namespace corvix
