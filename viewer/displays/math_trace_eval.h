// SPDX-License-Identifier: GPL-3.0-or-later
// Math traces without widgets: the evaluators the cache fills call per point, the validation of
// the dialog's five expressions with its error text, and the texts the insertion helpers build.
#pragma once

#include "math_trace_hook.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

inline constexpr int kMathTraceSlots = 5;

// The fit results the traces may read (A, R, FWHM, ... TOF and segA ... segAsym). They are read
// at the moment of evaluation, so the arrays must outlive the evaluators.
struct MathTraceFitSources
{
    const double *PeakFit = nullptr;    // 10 values
    const double *SegmentFit = nullptr; // 5 values
};

// A parse error of one trace as the dialog reports it.
struct MathTraceError
{
    int Trace = 0;    // 0-based
    std::string Text; // the message box text
    int SelectionStart = 0;
    int SelectionLength = 0;
};

// Message box text for a parse error of trace (0-based) as the library reports it.
std::string mathTraceErrorText(int trace, const std::string &message, const std::string &expression,
                               const std::string &token, int position, int code);

// Checks the expressions as "OK" does: every non-empty one must parse and evaluate with all
// peak variables 0; an expression after an empty one is refused (traces are used by position).
std::optional<MathTraceError> validateMathTraces(const std::array<std::string, kMathTraceSlots> &expressions,
                                                 int nbrPeaks, const MathTraceFitSources &fits);

// The evaluators built at "OK". The peak variables follow the peak count handed to evaluate(),
// so opening a file with more peaks never writes past them.
class MathTraceEvaluator : public MathTraceHook
{
  public:
    MathTraceEvaluator(std::vector<std::string> expressions, const MathTraceFitSources &fits);
    ~MathTraceEvaluator() override;
    MathTraceEvaluator(const MathTraceEvaluator &) = delete;
    MathTraceEvaluator &operator=(const MathTraceEvaluator &) = delete;

    int traceCount() const override { return int(m_expressions.size()); }
    bool evaluate(int trace, const double *peakValues, int nbrPeaks, double &value,
                  std::string &error) override;
    int boundPeakCount() const { return int(m_peakValues.size()); }

  private:
    void rebuild(int nbrPeaks);

    struct Parsers;
    std::vector<std::string> m_expressions;
    MathTraceFitSources m_fits;
    std::vector<double> m_peakValues;
    std::unique_ptr<Parsers> m_parsers;
    bool m_built = false;
};

// The texts of the insertion helpers.
std::string peakVariableText(int peak);
std::string sumAllPeaksText(int nbrPeaks);
std::string averageAllPeaksText(int nbrPeaks);

enum class RangeInsertKind { Insert, ResetEnd, ResetStart, NotANumber };
struct RangeInsert
{
    RangeInsertKind Kind = RangeInsertKind::Insert;
    std::string Text; // the text to append (Insert) or the conversion error (NotANumber)
    int NewValue = 0; // the value for the reset edit
};
// "Sum mass peaks in range" (average false) and "Average mass peals in range" (average true).
RangeInsert peakRangeText(bool average, const std::string &startText, const std::string &endText,
                          int nbrPeaks);

} // namespace corvix
