// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"
#include "math_trace_eval.h"

#include <gtest/gtest.h>

using namespace corvix;

namespace {

struct FitArrays
{
    double Peak[10] = {2000, 5000, 0.05, 28, 1, 100, 0.5, 0, 2, 9000};
    double Segment[5] = {10, 0, 3, 0.5, 1.2};
    MathTraceFitSources sources() const { return {Peak, Segment}; }
};

std::array<std::string, kMathTraceSlots> traces(std::initializer_list<std::string> list)
{
    std::array<std::string, kMathTraceSlots> a;
    size_t i = 0;
    for (const auto &s : list)
        a[i++] = s;
    return a;
}

} // namespace

TEST(MathTraceText, InsertionHelpers)
{
    EXPECT_EQ(peakVariableText(7), "p7");
    EXPECT_EQ(averageAllPeaksText(3), "((p0+p1+p2)/3)");
    EXPECT_EQ(sumAllPeaksText(3), "(p0+p1+p2)");

    struct Case
    {
        bool Average;
        const char *Start, *End;
        int Peaks;
        RangeInsertKind Kind;
        const char *Text;
        int NewValue;
    };
    const Case cases[] = {
        {false, "1", "3", 5, RangeInsertKind::Insert, "(p1+p2+p3)", 0},
        {true, "1", "3", 5, RangeInsertKind::Insert, "((p1+p2+p3)/3)", 0},
        {false, "0", "5", 5, RangeInsertKind::ResetEnd, "", 4},   // end = NbrPeaks
        {false, "2", "2", 5, RangeInsertKind::ResetStart, "", 0}, // equal start and end
        {true, "-1", "2", 5, RangeInsertKind::ResetStart, "", 0},
        {false, "x", "2", 5, RangeInsertKind::NotANumber, "\"x\" is not an integer", 0},
        {false, "1", "2.5", 5, RangeInsertKind::NotANumber, "\"2.5\" is not an integer", 0},
        {false, "1", "99999999999", 5, RangeInsertKind::NotANumber, "\"99999999999\" is not an integer", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Start) + ".." + c.End);
        const auto r = peakRangeText(c.Average, c.Start, c.End, c.Peaks);
        EXPECT_EQ(r.Kind, c.Kind);
        EXPECT_EQ(r.Text, c.Text);
        if (c.Kind == RangeInsertKind::ResetEnd || c.Kind == RangeInsertKind::ResetStart) {
            EXPECT_EQ(r.NewValue, c.NewValue);
        }
    }
}

TEST(MathTraceValidation, ReportsParseErrorsAndRefusesGaps)
{
    const FitArrays fits;
    // Division by zero is a value, not a parse error; fit variables are known.
    EXPECT_FALSE(
        validateMathTraces(traces({"p0/segR", "A/FWHM + p2", "sin(TOF)*segAsym"}), 3, fits.sources()));

    // The missing operand of "2*": the library reports a position past the end of the text; the
    // selection stays inside it.
    const auto e = validateMathTraces(traces({"p0", "2*"}), 3, fits.sources());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Trace, 1);
    EXPECT_EQ(e->Text.rfind("Error detected in Math trace 2:\nMessage:\t", 0), 0u) << e->Text;
    EXPECT_NE(e->Text.find("\nExpression:\t2*"), std::string::npos) << e->Text;
    EXPECT_NE(e->Text.find("\nToken:\t\t"), std::string::npos) << e->Text;
    EXPECT_NE(e->Text.find("\nError code:\t"), std::string::npos) << e->Text;
    EXPECT_NE(e->Text.back(), '\n');
    EXPECT_EQ(e->SelectionStart, 2);
    EXPECT_LE(e->SelectionStart + e->SelectionLength, 2);

    // p3 with three peaks is an unknown variable; its token is selected.
    const auto u = validateMathTraces(traces({"1 + p3"}), 3, fits.sources());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Trace, 0);
    EXPECT_EQ(u->SelectionStart, 4);
    EXPECT_EQ(u->SelectionLength, 2);
    EXPECT_NE(u->Text.find("Token:\t\tp3\n"), std::string::npos) << u->Text;

    // A trace after an empty one would never be drawn: refused at the empty slot.
    const auto gap = validateMathTraces(traces({"p0", "", "p1"}), 3, fits.sources());
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->Trace, 1);
    EXPECT_EQ(gap->Text, "Math traces must be filled sequentially (no gaps)");
}

TEST(MathTraceEvaluator, FollowsPeakCountAndLiveFitResults)
{
    FitArrays fits;
    MathTraceEvaluator eval({"p0+p1", "p4*A", "segA/2"}, fits.sources());
    EXPECT_EQ(eval.traceCount(), 3);

    const double two[] = {1, 2};
    double value = 0;
    std::string error;
    ASSERT_TRUE(eval.evaluate(0, two, 2, value, error)) << error;
    EXPECT_EQ(value, 3);
    // p4 is unknown with two peaks: an error, no value.
    EXPECT_FALSE(eval.evaluate(1, two, 2, value, error));
    EXPECT_FALSE(error.empty());

    // A file with more peaks: the variables grow with it instead of being written past.
    const double six[] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(eval.evaluate(1, six, 6, value, error)) << error;
    EXPECT_EQ(value, 5 * 2000);
    EXPECT_EQ(eval.boundPeakCount(), 6);

    // Decimal points whatever the user's locale.
    MathTraceEvaluator half({"p0*0.5"}, fits.sources());
    ASSERT_TRUE(half.evaluate(0, two, 2, value, error)) << error;
    EXPECT_EQ(value, 0.5);

    // The fit results are read at evaluation time.
    fits.Segment[0] = 42;
    ASSERT_TRUE(eval.evaluate(2, six, 6, value, error));
    EXPECT_EQ(value, 21);
    EXPECT_FALSE(eval.evaluate(3, six, 6, value, error));

    // The fills' clamping and debug line go through the same hook.
    DebugCapture capture;
    EXPECT_FALSE(evaluateTracePoint(eval, 1, two, 2));
    EXPECT_EQ(capture.lines().size(), 1u);
    fits.Peak[0] = 1e30;
    EXPECT_EQ(evaluateTracePoint(eval, 1, six, 6), 1e18);
}
