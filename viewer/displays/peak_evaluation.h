// SPDX-License-Identifier: GPL-3.0-or-later
// The single-peak evaluation of the mass spectrum display: finds the strongest peak in view (or
// in the dragged fit range), fits it with the tool library and derives the label texts, the fit
// curve and the ten fit results. No widgets; the display hands in the trace and shows the result.
#pragma once

#include "number_format.h"
#include "viewer_globals.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

// The traces a click can select and the evaluation can use.
enum class SpectrumTrace {
    None,
    Ch1,
    Ch2,
    Combined,
    Average,
    Combined2,
    Average2,
};

const char *traceTitle(SpectrumTrace t);

// The values the display keeps between evaluations.
struct SpectrumFitState
{
    bool FitRangeFixed = false;
    int32_t FitRangeStart = 0;
    int32_t FitRangeEnd = 0;
    std::vector<double> FitCurveX, FitCurveY;
    double FitMass = 0;
    double FitTof = 0;
    double FitArea = 0;
    double FitFwhm = 0;
    double FitFwhmLo = 0;
    double FitFwhmHi = 0;
    double FitMu = 0;
    double FitAmplitude = 0;
};

struct PeakEvaluationInput
{
    SpectrumTrace Trace = SpectrumTrace::None; // the evaluated trace, None when nothing is shown
    const double *Y = nullptr;                 // its samples
    size_t Count = 0;
    double AxisMin = 0, AxisMax = 0; // bottom-axis range in the unit V.XAxisType
    bool UseAvgSettings = false;     // "use avg. settings" ticked
    bool AcquisitionLoopRunning = false;
    NumberSeparators Separators;
};

struct PeakEvaluationResult
{
    bool MaxFound = false; // maxInt and maxPos were determined
    double MaxInt = 0;     // largest value in the search range
    double MaxPos = -1;    // its sample index, -1 when no value exceeds 0
    bool Fitted = false;   // the fit ran; labels, curve and PeakFitResult below are valid
    bool ShowSetAndId = false;
    std::string PPLabel1, UnitLabel, TofLabel, MassLabel, AreaLabel, ResolutionLabel;
    std::string CountLabel, RawAreaLabel, RawCountLabel;
    std::array<double, 10> PeakFitResult{};
    // The fit succeeded on at least three points and all ten results are finite: only then are
    // they published to the recorder and handed to the voltage optimizer.
    bool ResultUsable = false;
    bool OptimizerStepDue = false; // ResultUsable and the last memory of a buf was just seen
    bool Publish = false;          // ResultUsable and publication configured
};

// Runs the evaluation. Updates V.FitOnSecondTof and V.FitRangeLo/Hi as the display's rules say,
// and the kept values in state.
PeakEvaluationResult evaluatePeak(TViewerGlobals &v, const PeakEvaluationInput &in, SpectrumFitState &state);

// Extractions behind a trace (E): the full data for "Average", one spectrum (times the
// averaged spectra with "use avg. settings") for "Combined", 0 for the raw channels.
int64_t extractionsBehind(const TViewerGlobals &v, SpectrumTrace trace, bool useAvgSettings);

} // namespace corvix
