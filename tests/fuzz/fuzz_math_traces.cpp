// SPDX-License-Identifier: GPL-3.0-or-later
// The expressions a user types: the five math traces (validation at "OK", the evaluators the
// fills call with a changing peak count) and the merit function of the voltage optimizer. Any
// text must give a value or a parser error; a reported error selects a range inside the text.
#include "math_trace_eval.h"
#include "voltage_optimizer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace corvix;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int nbrPeaks = in.ConsumeIntegralInRange(0, 64);
    const int laterPeaks = in.ConsumeIntegralInRange(0, 64);
    std::array<std::string, kMathTraceSlots> expressions;
    for (auto &e : expressions)
        e = in.ConsumeRandomLengthString(128);
    double peakFit[10], segmentFit[5];
    for (double &x : peakFit)
        x = in.ConsumeFloatingPoint<double>();
    for (double &x : segmentFit)
        x = in.ConsumeFloatingPoint<double>();
    const MathTraceFitSources fits{peakFit, segmentFit};

    if (auto error = validateMathTraces(expressions, nbrPeaks, fits)) {
        check(error->Trace >= 0 && error->Trace < kMathTraceSlots, "error names a trace");
        const auto length = int(expressions[size_t(error->Trace)].size());
        check(error->SelectionStart >= 0 && error->SelectionLength >= 0 &&
                  error->SelectionStart + error->SelectionLength <= length,
              "selection inside the text");
        check(!error->Text.empty(), "error text");
    }

    std::vector<std::string> defined;
    for (const auto &e : expressions)
        if (!e.empty())
            defined.push_back(e);
    MathTraceEvaluator evaluator(defined, fits);
    std::vector<double> values(64);
    for (double &x : values)
        x = in.ConsumeFloatingPoint<double>();
    for (int peaks : {nbrPeaks, laterPeaks, nbrPeaks}) {
        for (int t = 0; t <= evaluator.traceCount(); ++t) {
            double value = 0;
            std::string error;
            const bool ok = evaluator.evaluate(t, values.data(), peaks, value, error);
            check(ok || !error.empty(), "a failed evaluation says why");
            check(t < evaluator.traceCount() || !ok, "no trace beyond the defined ones");
        }
        check(evaluator.traceCount() == 0 || evaluator.boundPeakCount() == peaks,
              "peak variables follow the count");
    }

    // The merit function alone: no file is named, so only the parse is exercised.
    VoltageOptimizer merit({std::string(), in.ConsumeRemainingBytesAsString(), std::string(), std::string()});
    (void)merit.validate();
    return 0;
}
