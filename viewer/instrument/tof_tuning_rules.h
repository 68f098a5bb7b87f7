// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the TOF tuning display without widgets: collecting and averaging incoming spectra,
// the fit window of each ion, the single-peak fits, the trial mass calibration and its residual
// statistics, the resolving power, the consensus peak shape, the weight expression and the tuning
// compound files (*.ttc).
#pragma once

#include "ini_document.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

// One ion of the tuning compound.
struct TTuningIon
{
    bool MC = true;  // takes part in the mass calibration
    bool Use = true; // takes part in the analysis
    std::string Label;
    double Mass = 0; // Th
};

struct TuningCompound
{
    std::string Name;
    std::vector<TTuningIon> Ions;
};

// The analysis of one ion. The seven fit values are in the tool library's order.
struct TTuneIonResult
{
    bool MC = false, Use = false;
    std::string Label;
    double Mass = 0;
    int32_t FirstSample = 0, LastSample = -1; // inclusive; empty when Last < First
    bool FitOk = false;
    double BaselineOffset = 0, BaselineSlope = 0, Amplitude = 0, FwhmLow = 0, FwhmHigh = 0, Position = 0,
           LorentzWeight = 0;
    double Area = 0;           // divided by the single-ion signal when that is positive
    double ResolvingPower = 0; // 0 when the fitted width gives none
};

// The calibration the window converts with: taken from the data at the first analysis.
struct TuningCalibration
{
    int32_t Mode = 0;
    std::array<double, 16> Params{};
    double tof2mass(double sample) const;
    double mass2tof(double mass) const;
    bool empty() const { return Params[0] == 0; }
};

// --- Collecting spectra -----------------------------------------------------------------------------

// Sums every (skip + 1)-th incoming spectrum until `average` are collected, then averages them.
class TuningIntake
{
  public:
    enum class Outcome { Ignored, Skipped, Collected, Averaged };
    // One incoming spectrum of n samples. A spectrum of another length starts a new cycle on an
    // accumulator of that length. Averaged: the accumulator now holds the average of the cycle.
    Outcome accept(const double *spectrum, size_t n, int skip, int average);
    // The average setting changed: the current cycle starts again.
    void restartCycle() { m_collected = 0; }
    // Other data (another file): forget the accumulator and the counts of the cycle.
    void reset();

    const std::vector<double> &accumulator() const { return m_acc; }
    int received() const { return m_received; }
    int collected() const { return m_collected; }

  private:
    std::vector<double> m_acc;
    int m_received = 0, m_skipCounter = 0, m_collected = 0;
};

// "spectra before updating" or "spectra before updating (k)" while k more are needed.
std::string waitingText(int average, int collected);
std::string receivedText(int received);

// --- Fit windows --------------------------------------------------------------------------------

enum class RangeUnit { PpmMass = 0, PpmTof = 1, Samples = 2 };

struct SampleWindow
{
    int32_t First = 0, Last = -1;
    bool empty() const { return Last < First; }
};

// The fit data range as typed; 100 when the text is not a finite number.
double parseRange(const std::string &text);

// The samples fitted for an ion of this mass: at least 8 wide, inside 0..length - 1. Empty when
// the accumulator is empty or the mass has no place in the spectrum.
SampleWindow fitWindow(double mass, double range, RangeUnit unit, const TuningCalibration &calib,
                       size_t length);

// --- Fits ---------------------------------------------------------------------------------------

// Peak type code of the tool library: shape 0..2, + 3 with baseline, + 6 asymmetric.
int tuningPeakType(int shape, bool baseline, bool asymmetric);

struct TuningFitSettings
{
    double Range = 500;
    RangeUnit Unit = RangeUnit::PpmMass;
    int PeakType = 0;
    double SingleIonSignal = 0;
};

// One result per ion with MC or use set, in list order, each fitted inside its window.
std::vector<TTuneIonResult> fitIons(const std::vector<double> &acc, const std::vector<TTuningIon> &ions,
                                    const TuningCalibration &calib, const TuningFitSettings &s);

// --- Weight expression --------------------------------------------------------------------------

// The weight of a calibrant: an expression of Counts, TOF, Mass and R.
class WeightFunction
{
  public:
    WeightFunction();
    ~WeightFunction();
    // False when the text does not evaluate; the weight is then 1.0.
    bool setExpression(const std::string &text);
    double eval(double counts, double tof, double mass, double r);

  private:
    struct Parser;
    std::unique_ptr<Parser> m_p;
};

// --- Mass calibration residuals -----------------------------------------------------------------

enum class PointKind { Failed, Analyte, Calibrant }; // red, blue, green

PointKind pointKind(const TTuneIonResult &r);

struct ResidualPoint
{
    double Mass = 0, Area = 0, Error = 0; // error in mTh, 0 for failed fits
    PointKind Kind = PointKind::Failed;
    std::string Label; // with Mass the identity of the ion across analyses
};

struct CalibrationResiduals
{
    bool Ok = false;
    std::vector<ResidualPoint> Points;
    double RmsCalibrant = 0, RmsAnalyte = 0;
};

CalibrationResiduals calibrationResiduals(const std::vector<TTuneIonResult> &results, int mode,
                                          WeightFunction &weight);
std::string residualTitle(const CalibrationResiduals &c);

// Statistics of the errors of one ion (label and mass of the clicked point) over the points of
// its fitted analyses. Nothing when it has none.
struct ErrorStatistics
{
    int N = 0;
    double Mass = 0, Mean = 0, StdDev = 0; // StdDev needs two points
};
std::optional<ErrorStatistics> errorStatistics(const std::vector<ResidualPoint> &points,
                                               const ResidualPoint &clicked);
std::string statisticsText(const ErrorStatistics &s);

// --- Resolving power ----------------------------------------------------------------------------

enum class ResolutionMethod { Rms = 0, Mean = 1, Fitted = 2 };

struct ResolutionSummary
{
    bool Any = false;
    double R = 0;        // RMS, mean or fitted R0
    bool Fitted = false; // the curve R0, m0, dm fitted
    double R0 = 0, M0 = 0, Dm = 0;
    std::string Title;
};

ResolutionSummary resolutionSummary(const std::vector<TTuneIonResult> &results, ResolutionMethod method);

// --- Consensus peak shape -----------------------------------------------------------------------

struct ShapePoint
{
    double X = 0, Y = 0;
    PointKind Kind = PointKind::Analyte;
};

struct ConsensusShape
{
    std::vector<ShapePoint> Points;
    double SmallestPositiveY = 0; // 0 when none
    bool Ok = false;
    std::array<double, 7> Par{};
    std::string Title;
};

ConsensusShape consensusShape(const std::vector<double> &acc, const std::vector<TTuneIonResult> &results,
                              int width, int peakType);

// --- Texts of the single-fit page ---------------------------------------------------------------

std::string ionSelectionText(const TTuneIonResult &r, const TuningCalibration &calib);
// The four title lines of a fit, or "peak fit failed".
std::string singleFitTitle(const TTuneIonResult &r);

// --- Tuning compound files ----------------------------------------------------------------------

// Reads a .ttc text; masses with "." or ",". Nothing, with the reason in *error, for a file that
// is not one.
std::optional<TuningCompound> readTuningCompound(const std::string &text, std::string *error = nullptr);
// The compound written over the text of an existing file (empty for a new one): other sections and
// keys stay. Masses use "." whatever the locale.
std::string writeTuningCompound(const std::string &existing, const TuningCompound &c);
// The same over documents.
std::optional<TuningCompound> readTuningCompound(const IniDocument &doc, std::string *error = nullptr);
std::string writeTuningCompound(IniDocument doc, const TuningCompound &c);

} // namespace corvix
