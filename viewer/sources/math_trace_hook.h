// SPDX-License-Identifier: GPL-3.0-or-later
// How the cache fills evaluate the math traces: the evaluator belongs to the math-trace
// definitions; the fills hand it the profile values of one point at a time.
#pragma once

#include <optional>
#include <string>

namespace corvix {

class MathTraceHook
{
  public:
    virtual ~MathTraceHook() = default;
    // Number of defined traces (0..5); trace i of the fills is the i-th defined one.
    virtual int traceCount() const = 0;
    // Evaluates trace i with p0..p(nbrPeaks-1) bound to peakValues. On a parser error: false and
    // the parser's message in error.
    virtual bool evaluate(int trace, const double *peakValues, int nbrPeaks, double &value,
                          std::string &error) = 0;
};

// Evaluates one point of trace i as both fills store it: a parser error goes to the debug channel
// and gives nothing; values above 1e18 become 1e18, values in (0, 1e-18) become 1e-18.
std::optional<double> evaluateTracePoint(MathTraceHook &hook, int trace, const double *peakValues,
                                         int nbrPeaks);

} // namespace corvix
