// SPDX-License-Identifier: GPL-3.0-or-later
#include "math_trace_eval.h"

#include <algorithm>
#include <charconv>
#include <muParser.h>

namespace corvix {

namespace {

// The names map by index onto the fit arrays: kPeakFitNames[k] reads PeakFit[k] and
// kSegmentFitNames[k] reads SegmentFit[k], so the order here must match the order in which the
// fits fill those arrays.
constexpr const char *kPeakFitNames[] = {"A", "R", "FWHM", "m", "BG", "H", "mu", "slope", "FWHMtof", "TOF"};
constexpr const char *kSegmentFitNames[] = {"segA", "segR", "segPos", "segMu", "segAsym"};

// Stand-ins when no result arrays are given; the parser only reads through these pointers.
double g_noPeakFit[10] = {};
double g_noSegmentFit[5] = {};

// DefineVar binds each name to an address, not a value, so a parser sees the fit results as they
// are at each Eval, not as they were when it was built.
void defineFitVariables(mu::Parser &p, const MathTraceFitSources &fits)
{
    double *peak = fits.PeakFit ? const_cast<double *>(fits.PeakFit) : g_noPeakFit;
    double *seg = fits.SegmentFit ? const_cast<double *>(fits.SegmentFit) : g_noSegmentFit;
    for (int k = 0; k < 10; ++k)
        p.DefineVar(kPeakFitNames[k], peak + k);
    for (int k = 0; k < 5; ++k)
        p.DefineVar(kSegmentFitNames[k], seg + k);
}

// Selection of the offending token, kept inside the expression text.
void selectToken(MathTraceError &e, const std::string &expression, int position, const std::string &token)
{
    // Clamping keeps the selection inside the text even when the reported position or token runs
    // past it. For a 10-character expression, position 8 and a 5-character token give start 8 and
    // length 2.
    const int length = int(expression.size());
    e.SelectionStart = std::clamp(position, 0, length);
    e.SelectionLength = std::clamp(int(token.size()), 0, length - e.SelectionStart);
}

// Builds the '+'-joined peak variables from first to last inclusive. For example (2, 4) gives
// "p2+p3+p4", and first > last gives an empty string.
std::string joinedPeaks(int first, int last)
{
    std::string text;
    for (int k = first; k <= last; ++k) {
        if (k > first)
            text += '+';
        text += peakVariableText(k);
    }
    return text;
}

// Accepts an optional leading '+', which std::from_chars rejects on its own; a leading '-' passes
// through. Empty text, text beyond int range and trailing characters such as "3x" all set error
// and give nullopt.
std::optional<int> integerOf(const std::string &text, std::string &error)
{
    int value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc() || ptr != end) {
        error = "\"" + text + "\" is not an integer";
        return std::nullopt;
    }
    return value;
}

} // namespace

// The trace number is shown 1-based, so trace 0 appears as "Math trace 1".
std::string mathTraceErrorText(int trace, const std::string &message, const std::string &expression,
                               const std::string &token, int position, int code)
{
    return "Error detected in Math trace " + std::to_string(trace + 1) + ":\n" + "Message:\t" + message +
           "\n" + "Expression:\t" + expression + "\n" + "Token:\t\t" + token + "\n" + "Position:\t" +
           std::to_string(position) + "\n" + "Error code:\t" + std::to_string(code);
}

std::optional<MathTraceError> validateMathTraces(const std::array<std::string, kMathTraceSlots> &expressions,
                                                 int nbrPeaks, const MathTraceFitSources &fits)
{
    // The fills use the definitions by position: a trace after an empty one would never be shown.
    for (int i = 1; i < kMathTraceSlots; ++i) {
        // The error is reported on the empty slot before the first filled one. With slot 0 empty
        // and slot 1 set, Trace is 0.
        if (!expressions[size_t(i)].empty() && expressions[size_t(i - 1)].empty()) {
            MathTraceError e;
            e.Trace = i - 1;
            e.Text = "Math traces must be filled sequentially (no gaps)";
            return e;
        }
    }
    // All peak variables share this one zero, so each expression is checked with every peak at 0
    // and against the current fit results.
    double scratch = 0;
    mu::Parser parser;
    // A negative peak count defines no peak variables, so any use of p0 then fails as an unknown
    // name.
    for (int k = 0; k < std::max(nbrPeaks, 0); ++k)
        parser.DefineVar(peakVariableText(k), &scratch);
    defineFitVariables(parser, fits);
    for (int i = 0; i < kMathTraceSlots; ++i) {
        const std::string &expression = expressions[size_t(i)];
        if (expression.empty())
            continue;
        // Evaluating makes the parser parse the expression, so syntax errors and unknown names
        // surface here; only the first failing trace is reported.
        try {
            parser.SetExpr(expression);
            (void)parser.Eval();
        } catch (const mu::Parser::exception_type &err) {
            MathTraceError e;
            e.Trace = i;
            e.Text = mathTraceErrorText(i, err.GetMsg(), err.GetExpr(), err.GetToken(), err.GetPos(),
                                        int(err.GetCode()));
            selectToken(e, expression, err.GetPos(), err.GetToken());
            return e;
        }
    }
    return std::nullopt;
}

struct MathTraceEvaluator::Parsers
{
    std::vector<std::unique_ptr<mu::Parser>> List;
    // Indexed like List and m_expressions.
    std::vector<std::string> SetupErrors; // non-empty when the expression could not be set
};

MathTraceEvaluator::MathTraceEvaluator(std::vector<std::string> expressions, const MathTraceFitSources &fits)
    : m_expressions(std::move(expressions)), m_fits(fits), m_parsers(std::make_unique<Parsers>())
{
    // Expressions past the last slot are dropped, so traceCount never exceeds kMathTraceSlots.
    if (m_expressions.size() > size_t(kMathTraceSlots))
        m_expressions.resize(size_t(kMathTraceSlots));
}

MathTraceEvaluator::~MathTraceEvaluator() = default;

void MathTraceEvaluator::rebuild(int nbrPeaks)
{
    // The parsers hold the addresses of the peak variables: resize first, then bind afresh.
    m_peakValues.assign(size_t(std::max(nbrPeaks, 0)), 0.0);
    m_parsers->List.clear();
    m_parsers->SetupErrors.assign(m_expressions.size(), std::string());
    for (size_t i = 0; i < m_expressions.size(); ++i) {
        auto parser = std::make_unique<mu::Parser>();
        try {
            for (size_t k = 0; k < m_peakValues.size(); ++k)
                parser->DefineVar(peakVariableText(int(k)), &m_peakValues[k]);
            defineFitVariables(*parser, m_fits);
            parser->SetExpr(m_expressions[i]);
        } catch (const mu::Parser::exception_type &err) {
            m_parsers->SetupErrors[i] = err.GetMsg();
        }
        // The parser is stored even when setup failed, so List[i] always belongs to trace i and
        // SetupErrors[i] tells whether it can be used.
        m_parsers->List.push_back(std::move(parser));
    }
    m_built = true;
}

bool MathTraceEvaluator::evaluate(int trace, const double *peakValues, int nbrPeaks, double &value,
                                  std::string &error)
{
    if (trace < 0 || trace >= traceCount()) {
        error = "Math trace " + std::to_string(trace + 1) + " is not defined";
        return false;
    }
    nbrPeaks = std::max(nbrPeaks, 0);
    // Every parser is rebuilt whenever the peak count differs from the bound one, because assign
    // in rebuild may move m_peakValues and leave the old addresses dangling.
    if (!m_built || size_t(nbrPeaks) != m_peakValues.size())
        rebuild(nbrPeaks);
    if (!m_parsers->SetupErrors[size_t(trace)].empty()) {
        error = m_parsers->SetupErrors[size_t(trace)];
        return false;
    }
    // peakValues must hold at least nbrPeaks entries. A null pointer evaluates the trace with
    // every peak at 0.
    if (peakValues)
        std::copy_n(peakValues, nbrPeaks, m_peakValues.begin());
    else
        std::fill(m_peakValues.begin(), m_peakValues.end(), 0.0);
    try {
        value = m_parsers->List[size_t(trace)]->Eval();
        return true;
    } catch (const mu::Parser::exception_type &err) {
        error = err.GetMsg();
        return false;
    }
}

std::string peakVariableText(int peak)
{
    return "p" + std::to_string(peak);
}

std::string sumAllPeaksText(int nbrPeaks)
{
    // For 3 peaks this gives "(p0+p1+p2)". With no peaks it gives "()".
    return "(" + joinedPeaks(0, nbrPeaks - 1) + ")";
}

std::string averageAllPeaksText(int nbrPeaks)
{
    // For 3 peaks this gives "((p0+p1+p2)/3)".
    return "((" + joinedPeaks(0, nbrPeaks - 1) + ")/" + std::to_string(nbrPeaks) + ")";
}

RangeInsert peakRangeText(bool average, const std::string &startText, const std::string &endText,
                          int nbrPeaks)
{
    RangeInsert r;
    std::string error;
    const auto start = integerOf(startText, error);
    // The end is parsed only when the start parsed, so error always describes the first bad field.
    const auto end = start ? integerOf(endText, error) : std::nullopt;
    if (!start || !end) {
        r.Kind = RangeInsertKind::NotANumber;
        r.Text = error;
        return r;
    }
    const int s = *start;
    const int e = *end;
    // An end at or past the peak count is checked before the start. With 5 peaks and end "5", the
    // caller resets the end edit to 4 and inserts nothing.
    if (e >= nbrPeaks) {
        r.Kind = RangeInsertKind::ResetEnd;
        r.NewValue = nbrPeaks - 1;
        return r;
    }
    // The start must be non-negative and strictly below the end, so a one-peak range such as 2..2
    // resets the start to 0.
    if (s < 0 || s >= e) {
        r.Kind = RangeInsertKind::ResetStart;
        r.NewValue = 0;
        return r;
    }
    const std::string sum = joinedPeaks(s, e);
    // The divisor counts the peaks in the range. For start 1 and end 3 with average set, the text
    // is "((p1+p2+p3)/3)".
    r.Text = average ? "((" + sum + ")/" + std::to_string(e - s + 1) + ")" : "(" + sum + ")";
    return r;
}

} // namespace corvix
