// SPDX-License-Identifier: GPL-3.0-or-later
#include "voltage_optimizer.h"

#include "debug_output.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <muParser.h>
#include <sstream>

namespace corvix {

namespace {

// Variable names the merit function may use. Their order matches kTestValues and the parser's
// Values array: indices 0–9 are the peak fit, 10–11 MaxInt and MaxPos, and 12–16 the segment fit.
// step() fills Values by these positions.
constexpr const char *kNames[] = {"A",    "R",     "FWHM",    "m",     "BG",     "H",
                                  "mu",   "slope", "FWHMtof", "TOF",   "maxInt", "maxPos",
                                  "segA", "segR",  "segPos",  "segMu", "segAsym"};
// Must equal the number of entries in kNames and kTestValues, since the DefineVar loop and the
// Values array both run over it.
constexpr int kVariableCount = 17;
// Values the parser holds before step() first writes them; validate() evaluates with whatever
// Values hold at that moment.
constexpr std::array<double, kVariableCount> kTestValues = {1,   2, 3, 4, 5, 6, 0.5, 0.1, 1,
                                                            100, 1, 1, 1, 2, 3, 0.5, 1.2};

// With precision 0, gives the shortest text that reads back as the same double. Otherwise gives
// that many significant digits with trailing zeros dropped: 1234.56789012 at 10 gives
// "1234.56789".
std::string generalText(double value, int precision = 0)
{
    // 64 characters hold any double in either form, so to_chars never runs out of room here.
    char buf[64];
    auto r = precision > 0
                 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision)
                 : std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// 8 significant digits, exponent with sign and two digits: 4.0000000E+04.
std::string exponentText(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 7);
    std::string text(buf, r.ptr);
    // to_chars writes a lowercase exponent mark; only that character changes, e.g. "4.0000000e+04"
    // becomes "4.0000000E+04".
    for (char &c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

// Writes text at the start of an existing file and cuts off what an older, longer text left.
bool overwriteFlag(const std::string &path, const char *text)
{
    {
        // Opening with in|out neither truncates nor creates the file: a missing flag file fails
        // here instead of being made. Writing starts at byte 0.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!file)
            return false;
        file << text;
        // Flushed and checked inside the block so a failed write is reported before the stream
        // closes and the file is resized.
        file.flush();
        if (!file)
            return false;
    }
    std::error_code ec;
    // Cuts the file to the new text's length. If the file held "1.00000", writing "0.0" leaves
    // "0.00000" until this trims it to 3 bytes.
    std::filesystem::resize_file(path, std::char_traits<char>::length(text), ec);
    return !ec;
}

} // namespace

// Leading whitespace is skipped and only the first number read counts. Empty text or text not
// starting with a number fails extraction and returns false.
bool flagRaised(const std::string &text)
{
    std::istringstream in(text);
    // Classic locale, so "1.0" reads the same whatever decimal separator the global locale uses.
    in.imbue(std::locale::classic());
    double f = 0;
    if (!(in >> f))
        return false;
    return f == 1;
}

// Heap object holding the expression and the variables it is bound to by address. Values stays at
// one address for the parser's lifetime wherever the owning VoltageOptimizer lives.
struct VoltageOptimizer::Parser
{
    mu::Parser Expr;
    std::array<double, kVariableCount> Values = kTestValues;
};

VoltageOptimizer::VoltageOptimizer(VoltageOptimizerSettings settings)
    : m_settings(std::move(settings)), m_parser(std::make_unique<Parser>())
{
    // Parser errors are swallowed, so construction never throws from muParser even for a bad merit
    // function.
    try {
        for (int k = 0; k < kVariableCount; ++k)
            m_parser->Expr.DefineVar(kNames[k], &m_parser->Values[size_t(k)]);
        m_parser->Expr.SetExpr(m_settings.MeritFunction);
    } catch (const mu::Parser::exception_type &) {
        // Reported by validate(), which evaluates the same text.
    }
}

VoltageOptimizer::~VoltageOptimizer() = default;

std::optional<std::string> VoltageOptimizer::validate()
{
    try {
        // Set again so the text is parsed even when the constructor's SetExpr threw.
        m_parser->Expr.SetExpr(m_settings.MeritFunction);
        (void)m_parser->Expr.Eval();
        return std::nullopt;
    } catch (const mu::Parser::exception_type &e) {
        // Message box text built from the exception's message, expression, token, position and
        // code.
        return "Error detected in merit function. \n" + std::string("Message   : ") + e.GetMsg() + "\n" +
               "Expression: " + e.GetExpr() + "\n" + "Token     : " + e.GetToken() + "\n" +
               "Position  : " + std::to_string(e.GetPos()) + "\n" +
               "Error code: " + std::to_string(int(e.GetCode()));
    }
}

// Handshake in two calls. A call that finds the flag at 1 while not armed arms, writes "0.0" back
// and returns. The next call while armed evaluates this fit and answers. So the measured fit is
// the one after the acknowledgement.
void VoltageOptimizer::step(bool &armed, const MeritInputs &inputs)
{
    double f = 0;
    {
        // Read and write mode, so a missing flag file fails to open rather than being created. The
        // flag then counts as 0.
        std::fstream flag(m_settings.FlagFile, std::ios::in | std::ios::out | std::ios::binary);
        if (!flag) {
            debugOut("Error: Could not open VoltageFlagFile");
        } else {
            std::ostringstream text;
            text << flag.rdbuf();
            f = flagRaised(text.str()) ? 1 : 0;
        }
    }
    // The reset to "0.0" is attempted even if the write then fails; armed is already set either
    // way.
    if (f == 1 && !armed) {
        armed = true;
        if (!overwriteFlag(m_settings.FlagFile, "0.0"))
            debugOut("Error: Could not write VoltageFlagFile");
        return;
    }
    if (!armed)
        return;
    // Cleared before any evaluation or file work. A failing expression or file error still ends
    // this request, and nothing is retried until the flag is raised again.
    armed = false;

    // The merit value first: a failing expression must leave the old result and both flags alone.
    auto &values = m_parser->Values;
    // A null PeakFit or SegmentFit gives zeros for its variables rather than stale values from an
    // earlier fit.
    for (int k = 0; k < 10; ++k)
        values[size_t(k)] = inputs.PeakFit ? inputs.PeakFit[k] : 0.0;
    values[10] = inputs.MaxInt;
    values[11] = inputs.MaxPos;
    for (int k = 0; k < 5; ++k)
        values[size_t(12 + k)] = inputs.SegmentFit ? inputs.SegmentFit[k] : 0.0;
    double merit = 0;
    try {
        // Set on every step so the expression follows m_settings.MeritFunction even if an earlier
        // SetExpr failed.
        m_parser->Expr.SetExpr(m_settings.MeritFunction);
        merit = m_parser->Expr.Eval();
    } catch (const mu::Parser::exception_type &e) {
        debugOut("Error: merit function not evaluated: " + e.GetMsg());
        return;
    }

    // The old result is removed first. If removal fails, the truncating open below still replaces
    // its contents.
    std::error_code ec;
    if (std::filesystem::exists(m_settings.ResultFile, ec) &&
        !std::filesystem::remove(m_settings.ResultFile, ec))
        debugOut("Could not delete result file!");
    {
        std::ofstream result(m_settings.ResultFile, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!result) {
            debugOut("Error: Could not open ResultFile");
            return;
        }
        // Ten significant digits in the result file.
        result << generalText(merit, 10);
        result.flush();
        if (!result) {
            debugOut("Error: Could not write ResultFile");
            return;
        }
    }

    debugOut("Parameters used for merit function calculation:");
    // Only the ten peak-fit variables are logged; MaxInt, MaxPos and the segment values are not.
    for (int k = 0; k < 10; ++k)
        debugOut(std::string(" ") + kNames[k] + " = " + generalText(values[size_t(k)]));
    debugOut(m_settings.MeritFunction + " = " + exponentText(merit));

    // Raised last, after the result file is written and flushed, so a reader that sees "1.0" finds
    // the complete value.
    if (!overwriteFlag(m_settings.ResultFlagFile, "1.0"))
        debugOut("Error: Could not open ResultFlagFile");
}

} // namespace corvix
