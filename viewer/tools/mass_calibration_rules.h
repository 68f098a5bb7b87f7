// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the mass calibration dialog without widgets: the fit of a calibration to the
// points, their errors and RMS, the texts of the dialog, the *.mc point lists, the refinement of
// the points on a spectrum and the per-write calibration of a whole data range.
#pragma once

#include "mass_calib_point.h"
#include "viewer_globals.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

inline constexpr int kMaxMassCalibParams = 16;

struct MassCalibration
{
    int32_t Mode = 0;
    int32_t Count = 0;
    std::array<double, kMaxMassCalibParams> Params{};
};

// --- Fit, errors, RMS -----------------------------------------------------------------------------

struct CalibrationFit
{
    int Result = 0; // the tool library's code; 4 = success
    MassCalibration Calibration;
    std::string Description; // the tool library's text for the mode
};

// Fits a calibration of the mode to the points (weights as given; weight 0 does not count).
CalibrationFit fitCalibration(int32_t mode, const std::vector<TMassCalibPoint> &points);

// (calibrated mass / mass - 1) x 1e6 of a point; 0 when it has no positive mass or the calibration
// cannot map its timebin.
double pointErrorPpm(const TMassCalibPoint &point, const MassCalibration &c);
std::vector<double> pointErrorsPpm(const std::vector<TMassCalibPoint> &points, const MassCalibration &c);
// Unweighted root mean square; 0 without values.
double rmsOf(const std::vector<double> &errors);
// An error in ppm at a mass, in mTh.
inline double errorMilliTh(double errorPpm, double mass)
{
    return mass * errorPpm * 0.001;
}

// The viewer's current calibration as a MassCalibration.
MassCalibration currentCalibration(const TViewerGlobals &v);
// Applies a calibration to the viewer: mode, count and parameters together.
void applyCalibration(TViewerGlobals &v, const MassCalibration &c);

// --- Texts -------------------------------------------------------------------------------------------

// Scientific notation, 6 significant digits, at least two exponent digits ("1.23456e+03").
std::string scientific6(double value);
std::string fixedText(double value, int decimals);
// "p1 = 1.000000e+03  p2 = ..." for the first n parameters.
std::string parameterListText(const double *params, int n);
std::string currentCalibrationCaption(int32_t mode);
std::string rmsErrorText(double rms);

struct PointRowTexts
{
    std::string Mass, Timebin, Error, Weight;
};
PointRowTexts pointRowTexts(const TMassCalibPoint &point, double errorPpm);

// A number typed into the grid: "." or "," as decimal separator, blanks around it allowed,
// finite values only.
std::optional<double> parseNumberText(std::string_view text);

// The rows of the grid read back into the points (Enter in the grid). Rows beyond the points are
// ignored. A Mass cell that is not a number is taken as a formula; one the tool library does not
// know leaves the mass as it was and is listed. A Timebin or Weight cell that is not a number
// stops the read-back there (earlier points keep their new values).
struct GridRowCells
{
    std::string Mass, Timebin, Weight;
};
struct GridReadBack
{
    std::vector<std::string> UnknownFormulas;
    std::optional<std::string> NotANumber; // the cell text that stopped the read-back
};
GridReadBack readBackGrid(std::vector<TMassCalibPoint> &points, const std::vector<GridRowCells> &rows);

// --- Points from elsewhere ----------------------------------------------------------------------------

// The point of the spectrum display's last fit: the fitted mass, the TOF in ns over the sample
// interval as timebin and area / sqrt(timebin) as weight. Only a finite fit on TOF 1 with a
// positive mass and timebin and an area not below 0 makes a point.
std::optional<TMassCalibPoint> pointFromSpectrumFit(double fitMass, double fitTofNs, double fitArea,
                                                    double sampleInterval, bool secondTof);

// --- Mass calibration lists (*.mc) ---------------------------------------------------------------------

// mass TAB timebin TAB weight CR LF per point, numbers in general notation with 10 significant
// digits and "." whatever the locale.
std::string massCalibListText(const std::vector<TMassCalibPoint> &points);
// Groups of three numbers separated by white space, until the end or the first token that is not
// a finite number; a last group without a line end counts. Fewer than two groups: nullopt.
std::optional<std::vector<TMassCalibPoint>> parseMassCalibList(std::string_view text);
// ".mc" appended unless the path ends in exactly ".mc".
std::string massCalibListPath(const std::string &chosen);
// Writes through a temporary file beside the target, so a failure leaves an older list whole.
bool saveMassCalibList(const std::string &path, const std::vector<TMassCalibPoint> &points,
                       std::string *error);
// Points a list may hold: as many as a data file keeps.
inline constexpr size_t kMaxListPoints = 10000;
// nullopt with a reason when the file cannot be read or holds fewer than two points or more than
// kMaxListPoints.
std::optional<std::vector<TMassCalibPoint>> loadMassCalibList(const std::string &path, std::string *error);

// --- Refinement on a spectrum -------------------------------------------------------------------------

// Peak-function code of the tool library: -1 three-point apex (the boxes are then ignored),
// 0 Gaussian, 1 Lorentzian, 2 pseudo-Voigt, +3 baseline, +6 asymmetric.
int peakFunctionCode(int shape, bool baseline, bool asymmetric);
// Area of a peak of unit amplitude and unit mean width for the code and Lorentzian fraction.
double areaFactor(int code, double mu);

struct SampleWindow
{
    int32_t Lo = 0, Hi = -1;
    int32_t count() const { return Hi - Lo + 1; }
};
// The samples of mass x (1 -+ w) under the calibration, clipped to the spectrum.
SampleWindow refineWindow(double mass, double w, const MassCalibration &c, int32_t nbrSamples);

// Fits the point's peak in the window of fraction w: on success the timebin becomes the peak
// position and the weight f x mean width / sqrt(timebin). A window of fewer than three samples, a
// failed fit or a position outside the window leave the timebin and set the weight to 0. Returns
// whether the point was refined.
bool refinePoint(TMassCalibPoint &point, const float *spectrum, int32_t nbrSamples, double w,
                 const MassCalibration &c, int code);
// The same with the window's samples in buffers the caller keeps, for refining many spectra.
struct RefineBuffers
{
    std::vector<double> X, Y;
};
bool refinePoint(TMassCalibPoint &point, const float *spectrum, int32_t nbrSamples, double w,
                 const MassCalibration &c, int code, RefineBuffers &buffers);

// --- Calibration of every write ---------------------------------------------------------------------------

struct DataRange
{
    int32_t SegmentBegin = 0, SegmentEnd = 0, BufBegin = 0, BufEnd = 0, WriteBegin = 0, WriteEnd = 0;
};

// The moving-average width typed: an integer >= 1, else 1.
int32_t movingAverageWidth(std::string_view text);
// The writes averaged for write s: k writes centred on s, kept inside [begin, end].
std::pair<int32_t, int32_t> movingAverageWrites(int32_t s, int32_t k, int32_t begin, int32_t end);
// Why the range cannot be calibrated (reversed, outside the data), or empty.
std::string dataRangeProblem(const DataRange &r, const TViewerGlobals &v);

// What the per-write calibration reads and writes; the file and the main window stay outside.
class WholeRangeAccess
{
  public:
    virtual ~WholeRangeAccess() = default;
    // The spectrum of the range's segments and bufs over writes first..last, not normalised.
    virtual int readSpectrum(const DataRange &r, int32_t first, int32_t last, float *out) = 0;
    // Stores the calibrations of writes first .. first + count - 1: rows of (parameter count,
    // p1 .. p16), a count below 1 leaving that write as it is, and nbrStats statistics per write
    // (0: none).
    virtual int storeWrites(int32_t first, int32_t count, const double *rows, int nbrStats,
                            const double *stats) = 0;
    // Between writes: shows progress, may pump events. false stops everything: the data file is
    // no longer the one the run started on.
    virtual bool progress(int32_t write) = 0;
};

struct WholeRangeSettings
{
    DataRange Range;
    int32_t NbrSamples = 0;
    int32_t NbrWrites = 0;
    int32_t MovingAverage = 1;
    double Window = 0.005; // fraction of the mass
    int PeakCode = -1;
    bool Statistics = false;
};

struct WholeRangeOutcome
{
    bool Stored = false;
    std::string Refusal; // why nothing was stored
    int32_t WritesRead = 0;
    int32_t ReadFailures = 0;
    int32_t FitFailures = 0;
    int32_t StoreFailures = 0; // writes whose calibration could not be stored
    int LastStoreResult = 4;
    MassCalibration Last; // the parameters after the last write of the range
};

// Refines the points on every write of the range (moving average over writes), fits the
// calibration of each write starting from the previous one, then stores: writes before the range
// with the start calibration, the range's writes with their own, writes after it with the last.
// Nothing is stored when no spectrum of the range could be read or progress() stopped the run.
WholeRangeOutcome calibrateWholeRange(const std::vector<TMassCalibPoint> &points,
                                      const MassCalibration &start, double startRms,
                                      const WholeRangeSettings &s, WholeRangeAccess &access);

// Paces the progress shown between writes: showing a caption and pumping events costs about as
// much as refining a write, so it is done at most once per interval (the first report always).
class ProgressPacer
{
  public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressPacer(Clock::duration interval, std::function<Clock::time_point()> now = &Clock::now)
        : m_interval(interval), m_now(std::move(now))
    {
    }
    // Whether a report is due now; a due report starts the next interval.
    bool due();

  private:
    Clock::duration m_interval;
    std::function<Clock::time_point()> m_now;
    std::optional<Clock::time_point> m_last;
};
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// The per-write calibration against a data file through the data-file library.
class DataFileWholeRange : public WholeRangeAccess
{
  public:
    DataFileWholeRange(std::string path, bool linkBufWrite, std::function<bool(int32_t)> progress = {})
        : m_path(std::move(path)), m_linked(linkBufWrite), m_progress(std::move(progress))
    {
    }
    int readSpectrum(const DataRange &r, int32_t first, int32_t last, float *out) override;
    int storeWrites(int32_t first, int32_t count, const double *rows, int nbrStats,
                    const double *stats) override;
    bool progress(int32_t write) override { return !m_progress || m_progress(write); }

  private:
    std::string m_path;
    bool m_linked;
    std::function<bool(int32_t)> m_progress;
};

// --- Handing points to the libraries ---------------------------------------------------------------------

struct PointArrays
{
    std::vector<double> Masses, Timebins, Weights;
    std::vector<char> Labels; // 256 bytes per point, zero-filled, labels cut to 255 bytes
};
PointArrays pointArrays(const std::vector<TMassCalibPoint> &points);

// --- Enabled and checked states after a refresh ----------------------------------------------------------

struct ApplyControls
{
    bool Calibrate = false, CalibrateAll = false;
    bool RecorderEnabled = false, RecorderChecked = false;
    bool FileEnabled = false, FileChecked = false;
    bool PeakDataEnabled = false;
};
// After a fit: only a valid fit enables applying; a box gets its default tick when it becomes
// enabled and keeps the user's choice while it stays enabled; a disabled box is not ticked.
ApplyControls applyControlsAfterFit(const ApplyControls &before, bool valid, bool viewerOnly,
                                    bool recorderRunning, bool fileDataValid);

} // namespace corvix
