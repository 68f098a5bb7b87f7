// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the detached peak fit window without widgets: its model (ranges, single peak,
// multi-peak lists, common parameters, option word), the menu actions on it, the border buttons,
// the fit itself with the tool library, count rates, the result text, the mouse-wheel stepping of
// the peak dialog and the track bars of the common-parameter dialog.
#pragma once

#include "number_format.h"
#include "viewer_globals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

// Which cache array the window fits: TofSpectrum or SumSpectrum (both over SpecXaxis).
enum class FitDataSource { Combined, Average };

// Option word bits of the multi-peak fit.
enum MpfOption : int32_t {
    MpfShapeMask = 3,
    MpfAsymmetric = 4,
    MpfFitBaseline = 8,
    MpfFitWidth = 16,
    MpfFitShape = 32,
    MpfFitShift = 64,
    MpfConstrainTotal = 128,
};

// Indices of the common parameters.
enum MpfCommon { CommonOffset, CommonSlope, CommonWidthLeft, CommonWidthRight, CommonShape, CommonShift };

struct PeakFitModel
{
    FitDataSource Source = FitDataSource::Combined;
    int32_t DataStart = 0, DataEnd = 0; // inclusive sample indices
    int32_t FitStart = 0, FitEnd = 0;
    bool MultiPeak = false;
    int32_t SingleType = 0; // shape + 3 x baseline + 6 x asymmetric
    // offset, slope, amplitude, width left, width right, position, Lorentzian fraction
    std::array<double, 7> Single{};
    // Index-parallel peak lists of the multi-peak model.
    std::vector<double> Positions, Amplitudes;
    std::vector<std::string> Labels;
    std::array<double, 6> Common{};
    int32_t Options = 0;
    double ClickedX = 0, ClickedY = 0;

    size_t peakCount() const { return Positions.size(); }
};

// A fresh model as "detach peak fit" hands it over: data and fit range [start, end], single-peak
// mode with zeroed parameters.
PeakFitModel detachedModel(int32_t start, int32_t end, int32_t peakType, FitDataSource source);

// ---- Menu actions ------------------------------------------------------------------------------
// Option word of a multi-peak fit started from a single-peak type.
int32_t optionWordFromPeakType(int32_t type);
void switchToSinglePeak(PeakFitModel &m);
void switchToMultiPeak(PeakFitModel &m);
// Single mode: shape and the two check items give the type.
void setSingleType(PeakFitModel &m, int shape, bool fitBaseline, bool asymmetric);
// Multi mode: shape bits 0-1; toggling a bit with its side effects on the common parameters.
void setMultiShape(PeakFitModel &m, int shape);
void toggleOption(PeakFitModel &m, int32_t bit);
// Before the multi-peak menu opens: "optimize common shape" only for pseudo-Voigt (the bit is
// cleared otherwise). Returns whether that item is enabled.
bool prepareMultiMenu(PeakFitModel &m);
void addPeakAtClick(PeakFitModel &m);
// Removes peak k with its amplitude and label; false when k is no peak or it is the last one.
bool deletePeak(PeakFitModel &m, size_t k);
void resetAmplitudes(PeakFitModel &m);
// Caption of a peak in the "delete peak" and "edit peak properties" submenus.
std::string peakMenuCaption(const PeakFitModel &m, size_t k, const NumberSeparators &sep = {});

// ---- Border buttons ----------------------------------------------------------------------------
enum class BorderButton { LowPlus, LowMinus, HighPlus, HighMinus };
constexpr int32_t kMinFitSamples = 3;
// Moves the data range (dataRange) or the fit range by step samples; sampleCount is the length of
// the arrays fitted. Moves that would leave fewer than kMinFitSamples in either range, or a fit
// range outside the data range, are refused (false, model unchanged).
bool moveBorder(PeakFitModel &m, BorderButton button, bool dataRange, int32_t step, size_t sampleCount);

// ---- Fit ---------------------------------------------------------------------------------------
struct FitArrays
{
    const double *X = nullptr;
    const double *Y = nullptr;
    size_t Count = 0; // the shorter of the two arrays
};

// The fitted or previewed curve, the result text and, for multi-peak fits, the RMS error.
struct FitResult
{
    bool Close = false;        // the data range lies beyond the arrays: the window closes
    bool KeepPrevious = false; // a failed multi-peak fit leaves curve and text as they were
    std::vector<double> CurveX, CurveY;
    std::string Text;
    double Rms = 0;
};

// Resolving power m / FWHM of a peak whose position and widths are in the spectrum's x unit: on
// a mass axis position / mean width; on other axes the position and the half-width points are
// converted to masses first. 0 for a width that is not positive.
double resolutionOf(const TViewerGlobals &v, double position, double widthLeft, double widthRight);
// Count rate of a peak whose position and widths are in the spectrum's x unit (v.XAxisType); the
// widths become samples through the display's x conversion. 0 when the single-ion signal or the
// TOF period is not positive.
double countRate(const TViewerGlobals &v, double amplitude, double widthLeft, double widthRight,
                 double position, double mu);
// Points x0, x0 + step, ... below x1 with step (x1 - x0) / pixels; none when the span is empty.
std::vector<double> curveAbscissae(double x0, double x1, int pixels);

std::string singlePeakText(const TViewerGlobals &v, const std::array<double, 7> &par,
                           const NumberSeparators &sep = {});
// The multi-peak result (curve, RMS, text) for the model's current values, without fitting; the
// dialogs' preview uses it with their edited values.
FitResult multiPeakResult(const TViewerGlobals &v, const FitArrays &a, int32_t fitStart, int32_t fitEnd,
                          const std::vector<double> &positions, const std::vector<double> &amplitudes,
                          const std::vector<std::string> &labels, const std::array<double, 6> &common,
                          int32_t options, int pixels, const NumberSeparators &sep = {});
// Fits the model's fit range: single peak (retried once from zero) or multi-peak (parameters in
// place on success).
FitResult runPeakFit(const TViewerGlobals &v, PeakFitModel &m, const FitArrays &a, int pixels,
                     const NumberSeparators &sep = {});

// Left-axis range of the log scale over the data range: 0.5 x the smallest positive value to
// 2 x the largest; none when no value is positive (the axis stays linear).
std::optional<std::array<double, 2>> logAxisRange(const FitArrays &a, int32_t start, int32_t end);

// ---- Peak dialog -------------------------------------------------------------------------------
// The wheel step for the caret after `caret` characters: the place value of the digit left of
// it; none when the caret is at the start or the text is no plain decimal number.
std::optional<double> wheelStep(const std::string &text, int caret);
struct WheelResult
{
    double Value = 0;
    std::string Text; // six decimals
};
// One wheel notch up (+1) or down (-1).
std::optional<WheelResult> wheelStepText(const std::string &text, int caret, int notches);
std::string positionText(double position); // six decimals

// ---- Common-parameter dialog -------------------------------------------------------------------
constexpr int kCommonParameterCount = 6;
// Track bar position shown for the initial parameters (50 for the factor bars).
int initialTrackPosition(int k, double initial);
// Moving track bar k to position p; symmetric peaks keep the right width equal to the left.
void applyTrackBar(std::array<double, 6> &edited, const std::array<double, 6> &initial, int k, int p,
                   bool asymmetric);
std::string trackLabelText(double edited, double initial, const NumberSeparators &sep = {});

} // namespace corvix
