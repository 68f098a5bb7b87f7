// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"
#include "voltage_optimizer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory with a flag file and a result flag file that both
// start at "0.0". fit passes the fixed peak-fit and segment-fit arrays.
class VoltageOptimizerTest : public ::testing::Test
{
  protected:
    fs::path dir;
    VoltageOptimizerSettings settings;
    // A/FWHM reads 2000 and 0.05 from here, giving 2000 / 0.05 = 40000 in the result file.
    double peakFit[10] = {2000, 5000, 0.05, 28, 1, 100, 0.5, 0, 2, 9000};
    double segmentFit[5] = {1, 2, 3, 4, 5};
    bool armed = false;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "corvix-optimizer-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. An
        // ASSERT failure here stops the test.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The fields are flag file, merit function, result file and result flag file, in that
        // order.
        settings = {file("flag.txt"), "A/FWHM", file("result.txt"), file("resultflag.txt")};
        write(settings.FlagFile, "0.0");
        write(settings.ResultFlagFile, "0.0");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const char *name) const { return (dir / name).string(); }
    static void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // armed is both read and written: one call arms the optimizer, and the next call measures.
    void fit(VoltageOptimizer &o) { o.step(armed, {peakFit, segmentFit, 7, 3}); }
};

} // namespace

TEST(VoltageOptimizerFlag, NumbersOfTheFlagFile)
{
    // A flag is raised only by text equal to 1 after surrounding whitespace is trimmed. "1.05",
    // empty text and non-numbers all count as lowered.
    const std::pair<const char *, bool> cases[] = {{"1.0", true},     {"1", true},    {" 1.0\n", true},
                                                   {"1.00000", true}, {"0.0", false}, {"1.05", false},
                                                   {"", false},       {"one", false}};
    for (const auto &[text, raised] : cases)
        EXPECT_EQ(flagRaised(text), raised) << text;
}

// A raised flag arms the optimizer and resets the flag to "0.0". The next fit writes the merit
// value over the whole old result, raises the result flag to "1.0" and disarms.
TEST_F(VoltageOptimizerTest, ArmsThenMeasuresTheNextFit)
{
    VoltageOptimizer o(settings);
    EXPECT_FALSE(o.validate());
    fit(o); // flag lowered: nothing happens
    EXPECT_FALSE(armed);
    EXPECT_FALSE(fs::exists(settings.ResultFile));

    write(settings.FlagFile, "1"); // without decimals
    fit(o);
    EXPECT_TRUE(armed);
    EXPECT_EQ(read(settings.FlagFile), "0.0");
    EXPECT_FALSE(fs::exists(settings.ResultFile));

    write(settings.ResultFile, "old value, longer than the new one");
    DebugCapture capture;
    fit(o);
    EXPECT_FALSE(armed);
    EXPECT_EQ(read(settings.ResultFile), "40000");
    EXPECT_EQ(read(settings.ResultFlagFile), "1.0");
    EXPECT_TRUE(capture.contains("Parameters used for merit function calculation:"));
    EXPECT_TRUE(capture.contains(" FWHM = 0.05"));
    EXPECT_TRUE(capture.contains("A/FWHM = 4.0000000E+04"));
}

// While armed, the next fit measures and disarms even if the flag was raised again. The fit after
// that sees the flag and arms again.
TEST_F(VoltageOptimizerTest, FlagStillRaisedAfterTheAcknowledgementReArms)
{
    VoltageOptimizer o(settings);
    write(settings.FlagFile, "1.0");
    fit(o);
    write(settings.FlagFile, "1.0"); // the optimiser raised it again at once
    fit(o);
    EXPECT_FALSE(armed);
    EXPECT_EQ(read(settings.ResultFlagFile), "1.0");
    fit(o);
    EXPECT_TRUE(armed);
}

TEST_F(VoltageOptimizerTest, FlagTextsAreReplacedWhole)
{
    // A longer text in the flag files must not leave a tail behind ("1.0" over "0.05").
    write(settings.FlagFile, "1.000000");
    write(settings.ResultFlagFile, "0.05");
    settings.MeritFunction = "maxInt + maxPos + segA + 0.25";
    VoltageOptimizer o(settings);
    fit(o);
    EXPECT_EQ(read(settings.FlagFile), "0.0");
    fit(o);
    EXPECT_EQ(read(settings.ResultFlagFile), "1.0");
    // The merit function reads several fitted values; the result "11.25" replaces the file's whole
    // text.
    EXPECT_EQ(read(settings.ResultFile), "11.25");
}

// Each fit logs exactly one error line, so two fits give two lines.
TEST_F(VoltageOptimizerTest, MissingFlagFileNeverArms)
{
    fs::remove(settings.FlagFile);
    VoltageOptimizer o(settings);
    DebugCapture capture;
    fit(o);
    fit(o);
    EXPECT_FALSE(armed);
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.contains("Error: Could not open VoltageFlagFile"));
    EXPECT_FALSE(fs::exists(settings.FlagFile)); // opening never creates it
}

// validate returns a message starting with a fixed prefix, then the expression and an error code,
// with no newline at the end. When armed, an invalid function logs one line, disarms, and leaves
// the result and its flag untouched.
TEST_F(VoltageOptimizerTest, InvalidMeritFunctionTouchesNoFile)
{
    settings.MeritFunction = "A/";
    VoltageOptimizer o(settings);
    const auto message = o.validate();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("Error detected in merit function. \nMessage   : ", 0), 0u) << *message;
    EXPECT_NE(message->find("\nExpression: A/"), std::string::npos);
    EXPECT_NE(message->find("\nError code: "), std::string::npos);
    EXPECT_NE(message->back(), '\n');

    write(settings.ResultFile, "12.5");
    write(settings.FlagFile, "1.0");
    fit(o);
    ASSERT_TRUE(armed);
    DebugCapture capture;
    fit(o);
    EXPECT_FALSE(armed);
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(read(settings.ResultFile), "12.5");
    EXPECT_EQ(read(settings.ResultFlagFile), "0.0");
}

// A non-empty directory at the result path makes both the delete and the open fail. Both failures
// are logged, and the result flag stays "0.0".
TEST_F(VoltageOptimizerTest, UnwritableResultFileRaisesNoFlag)
{
    // A directory in place of the result file can be neither deleted nor replaced.
    fs::create_directory(settings.ResultFile);
    write((fs::path(settings.ResultFile) / "keep").string(), "x");
    VoltageOptimizer o(settings);
    write(settings.FlagFile, "1.0");
    fit(o);
    DebugCapture capture;
    fit(o);
    EXPECT_FALSE(armed);
    EXPECT_TRUE(capture.contains("Could not delete result file!"));
    EXPECT_TRUE(capture.contains("Error: Could not open ResultFile"));
    EXPECT_EQ(read(settings.ResultFlagFile), "0.0");
}
