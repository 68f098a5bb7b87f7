// SPDX-License-Identifier: GPL-3.0-or-later
// The widget-free rules of the file properties window, the log-entry dialog and the registered
// data display.
#include "data_file_writer.h"
#include "log_entry_rules.h"
#include "properties_text.h"
#include "registered_data_rules.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QTemporaryDir>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace corvix;

namespace {

// Builds a file-time stamp from a calendar date and time read as UTC, so each test names its
// instant the same way under any system zone. The units are 100 ns ticks, as the cases below show:
// 12.5 s adds 125000000.
uint64_t stampOf(int y, int mo, int d, int h, int mi, int s)
{
    return uint64_t(fileTimeOf(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc())));
}

} // namespace

// Each case takes noon UTC on the 15th of the month in 2025, so the offset is the one in force on
// that day. Kolkata's +5:30 gives 5 and St. John's winter −3:30 gives −3, so fractional hours are
// cut toward zero, not rounded down.
TEST(PropertiesText, UtcOffsetInForceAtTheInstant)
{
    struct Case
    {
        const char *zone;
        int month;
        int hours;
        const char *suffix;
    };
    // Summer time counts when it is in force at the start, and only then; half hours are dropped.
    const Case cases[] = {
        {"Europe/Berlin", 1, 1, " (UTC+1)"},     {"Europe/Berlin", 7, 2, " (UTC+2)"},
        {"America/New_York", 1, -5, " (UTC-5)"}, {"America/New_York", 7, -4, " (UTC-4)"},
        {"Asia/Kolkata", 1, 5, " (UTC+5)"},      {"America/Sao_Paulo", 7, -3, " (UTC-3)"},
        {"America/St_Johns", 1, -3, " (UTC-3)"}, {"UTC", 7, 0, " (UTC+0)"},
    };
    for (const Case &c : cases) {
        // A zone missing from the time-zone database is invalid, and the ASSERT stops the test
        // rather than checking against a wrong zone.
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        // The stamp goes back through fileTimeToUtc, so utcOffsetHours sees the same instant that
        // a file would hold.
        const QDateTime utc = fileTimeToUtc(stampOf(2025, c.month, 15, 12, 0, 0));
        EXPECT_EQ(utcOffsetHours(utc, zone), c.hours) << c.zone << " month " << c.month;
        EXPECT_EQ(utcSuffix(c.hours), c.suffix);
    }
}

// localStartText reads the zone it is given, so the expectations depend on the system zone. Any
// other TZ value skips, because these exact texts hold only for the two zones tested.
TEST(PropertiesText, StartTimeLocalUnderTheSystemZone)
{
    // Run under TZ=Europe/Berlin and TZ=Asia/Kolkata (see props.cmake).
    const char *tz = std::getenv("TZ");
    if (tz == nullptr)
        GTEST_SKIP() << "TZ not set";
    const std::string zoneName = tz;
    const QLocale c(QLocale::C);
    const uint64_t winter = stampOf(2025, 1, 10, 8, 30, 0);
    const uint64_t summer = stampOf(2025, 7, 10, 8, 30, 0);
    // Both stamps are 08:30 UTC. Berlin shows 09:30 in January and 10:30 in July, so its offset
    // changes across the year.
    const QString w = localStartText(winter, QTimeZone::systemTimeZone(), c);
    const QString s = localStartText(summer, QTimeZone::systemTimeZone(), c);
    if (zoneName == "Europe/Berlin") {
        EXPECT_TRUE(w.contains(QStringLiteral("09:30:00"))) << w.toStdString();
        EXPECT_TRUE(w.endsWith(QStringLiteral(" (UTC+1)"))) << w.toStdString();
        EXPECT_TRUE(s.contains(QStringLiteral("10:30:00"))) << s.toStdString();
        EXPECT_TRUE(s.endsWith(QStringLiteral(" (UTC+2)"))) << s.toStdString();
    } else if (zoneName == "Asia/Kolkata") {
        // 08:30 + 5:30 gives 14:00, so the clock uses the full offset while the suffix still shows
        // only the whole hours, +5.
        EXPECT_TRUE(w.contains(QStringLiteral("14:00:00"))) << w.toStdString();
        EXPECT_TRUE(w.endsWith(QStringLiteral(" (UTC+5)"))) << w.toStdString();
        EXPECT_TRUE(s.endsWith(QStringLiteral(" (UTC+5)"))) << s.toStdString();
    } else {
        GTEST_SKIP() << "no expectations for " << zoneName;
    }
}

// The name is whatever follows the last slash or backslash, and either separator counts. A
// trailing separator therefore leaves an empty name, and a path with no separator comes back
// whole.
TEST(PropertiesText, SmallTexts)
{
    const std::pair<const char *, const char *> names[] = {
        {"C:\\Corvix\\Config\\run 1.ini", "run 1.ini"},
        {"/home/op/config/run.ini", "run.ini"},
        {"D:/mixed\\z.ini", "z.ini"},
        {"plain.ini", "plain.ini"},
        {"folder\\", ""},
        {"", ""},
    };
    for (const auto &[path, name] : names)
        EXPECT_EQ(shownFileName(path), name) << path;

    // A known hardware code with an unlisted sub-mode gives nullopt, and the live display then
    // leaves that label as it is. A code outside the table gives the generic "unknown" text
    // instead.
    EXPECT_EQ(daqHardwareText(0, 9), "no DAQ hardware");
    EXPECT_EQ(daqHardwareText(1, 2), "Acqiris AP240 (advTDC FW)");
    EXPECT_EQ(daqHardwareText(1, 5), std::nullopt);
    EXPECT_EQ(daqHardwareText(2, -1), std::nullopt);
    EXPECT_EQ(daqHardwareText(6, 3), "NI-515X (average block)");
    EXPECT_EQ(daqHardwareText(7, 1), "NI-5922");
    EXPECT_EQ(daqHardwareText(16, 0), "unknown DAQ hardware");
    EXPECT_EQ(timingControllerText(0), "none");
    EXPECT_EQ(timingControllerText(5), "National Instruments PCIe-6251");
    EXPECT_EQ(timingControllerText(3), "National Instruments PCI-6602");
    // The sizes are joined with " x " inside parentheses, and a single size shows alone.
    EXPECT_EQ(dimsText({1000, 20, 10, 3}), "(1000 x 20 x 10 x 3)");
    EXPECT_EQ(dimsText({7}), "(7)");
}

// A file is written with DataFileWriter and then read back through readFileProperties, so the
// texts come from real stored attributes.
TEST(PropertiesText, FileBranchFromAGeneratedFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("props.h5")).toStdString();
    datafile::DataFileSettings s;
    s.nbrSamples = 4000;
    s.nbrSegments = 2;
    s.nbrBufs = 3;
    s.variableMemories = true;
    s.nbrMemories = 4;
    s.calibMode = 2;
    s.calibParams = {1000.0, 0.0, 0.6};
    s.configurationFile = "C:\\Corvix\\Config\\tof.ini";
    s.acquisitionTimeZero = stampOf(2025, 1, 10, 8, 30, 0);
    s.blockPulseDelayNs = 12345;
    s.tofPeriodNs = 20000;
    {
        auto w = datafile::DataFileWriter::create(path, s);
        ASSERT_TRUE(w);
        // One buffer holds nbrSamples × nbrSegments floats, here 4000 × 2 = 8000, all set to 1.
        std::vector<float> spectra(size_t(s.nbrSamples) * size_t(s.nbrSegments), 1.0f);
        for (int b = 0; b < s.nbrBufs; ++b)
            ASSERT_TRUE(w->writeBuf(0, b, spectra.data(), nullptr, b, 4));
        ASSERT_TRUE(w->completeWrite(0));
        ASSERT_TRUE(w->close());
    }

    // The viewer state as opening the file leaves it, with stale parameters of an older file
    // beyond the three this calibration has.
    TViewerGlobals v;
    // The viewer globals stand as opening the file leaves them. MassCalibParams[3] = 99 lies past
    // NbrMassCalibParams = 3, and the mass limits must not pick it up.
    v.AcquisitionTimeZero = s.acquisitionTimeZero;
    v.MassCalibMode = 2;
    v.NbrMassCalibParams = 3;
    v.MassCalibParams[0] = 1000;
    v.MassCalibParams[2] = 0.6;
    v.MassCalibParams[3] = 99;
    const FileProperties f = readFileProperties(path, v);
    // The read may leave the file open; VmCloseAll releases it before the temporary directory is
    // removed.
    VmCloseAll();
    const PropertiesTexts t = filePropertiesTexts(f, QTimeZone("Europe/Berlin"), QLocale(QLocale::C));

    EXPECT_EQ(t.Caption, "Properties of props.h5");
    EXPECT_EQ(t.Labels.at("ConfigFileLabel"), "tof.ini");
    EXPECT_EQ(t.Labels.at("NbrMemoriesLabel"), "variable (4)");
    // The periods are in nanoseconds: 12345 ns shows as 0.01235 ms, and 20000 ns shows as 20.000
    // µs.
    EXPECT_EQ(t.Labels.at("BlockPulseDelayLabel"), "0.01235 ms");
    EXPECT_EQ(t.Labels.at("TofPeriodLabel"), "20.000 µs");
    EXPECT_TRUE(t.Labels.at("DaqStartLocalLabel").find("09:30:00 (UTC+1)") != std::string::npos)
        << t.Labels.at("DaqStartLocalLabel");
    // Limits by the file's mode 2, not by mode 0 with the same numbers.
    const double params[3] = {1000, 0, 0.6};
    // The maximum mass is the last sample index, 4000, put through VmTof2Mass with the file's mode
    // 2. It is formatted with fixedP (8, 3), followed by " Th".
    const std::string expectMax = fixedP(VmTof2Mass(4000, 2, params), 8, 3) + " Th";
    EXPECT_EQ(t.Labels.at("MaxMassLabel"), expectMax);
    EXPECT_NE(t.Labels.at("MaxMassLabel"), fixedP(VmTof2Mass(4000, 0, params), 8, 3) + " Th");
    const PropertiesDatasetState &tof = t.Datasets[size_t(PropertiesDataset::TofData)];
    EXPECT_TRUE(tof.Enabled);
    // Samples, segments and buffers come from the settings, 4000, 2 and 3, followed by a last size
    // of 1.
    EXPECT_EQ(tof.Dims, "(4000 x 2 x 3 x 1)");
    EXPECT_TRUE(t.Datasets[size_t(PropertiesDataset::NbrMemories)].Enabled);
    EXPECT_FALSE(t.Datasets[size_t(PropertiesDataset::Ch2Raw)].Enabled);

    // A file that cannot be read shows cleared values, not what an earlier read left.
    const FileProperties missing =
        readFileProperties(dir.filePath(QStringLiteral("none.h5")).toStdString(), v);
    EXPECT_EQ(missing.DaqHardware, "");
    EXPECT_EQ(missing.D.NbrSamples, 0);
    EXPECT_EQ(missing.TimingMode, 0);
}

// The descriptor fields are set by hand. The CRLF ini text is parsed the way the recorder's
// currentAcquisition.ini would be.
TEST(PropertiesText, LiveBranchFromIniAndDescriptor)
{
    LiveProperties p;
    p.D.DaqHardware = 1;
    p.D.DaqHardwareMode = 5;
    p.D.TofPeriod = 20000;
    p.D.BlockPeriod = 2000000;
    p.D.NbrSamples = 100;
    p.D.NbrBufs = 4;
    p.D.NbrWrites = 2;
    p.D.NbrRuns = 3;
    p.D.iRun = 1;
    p.D.TofSpectrumReady = 2;
    p.D.PeakUpdateMode = 2;
    readAcquisitionIni(
        IniDocument::parse("[TOFParameter]\r\nTimingMode=5\r\nNegativeIonMode=1\r\nAutoSaveCombined=1\r\n"
                           "StartDelay=1500\r\n[HDF5]\r\nCompressed=1\r\n"),
        p);
    const PropertiesTexts t = livePropertiesTexts(p, QTimeZone("Asia/Kolkata"), QLocale(QLocale::C));
    EXPECT_EQ(t.Caption, "Properties of current acquisition");
    // Code 1 with sub-mode 5 gives nullopt, as in SmallTexts, so the map has no entry for this
    // label.
    EXPECT_EQ(t.Labels.count("DaqHardwareLabel"), 0u); // sub-mode 5 of code 1: the label keeps its text
    EXPECT_EQ(t.Labels.at("TimingControllerLabel"), "National Instruments PCIe-6251");
    EXPECT_EQ(t.Labels.at("IonPolarityLabel"), "negative");
    // iRun counts from zero: iRun 1 of NbrRuns 3 shows as "2 of 3".
    EXPECT_EQ(t.Labels.at("RunLabel"), "2 of 3");
    // The frequencies are 1/period with the periods in ns: 20000 ns gives 50 kHz and 2000000 ns
    // gives 500 Hz. StartDelay 1500 ns shows as 1.500 µs.
    EXPECT_EQ(t.Labels.at("TofFreqLabel"), "50.000 kHz");
    EXPECT_EQ(t.Labels.at("BlockFreqLabel"), "500.000 Hz");
    EXPECT_EQ(t.Labels.at("StartDelayLabel"), "1.500 µs");
    EXPECT_EQ(t.TimingCaption, "Timing (Mode: 5)");
    const PropertiesDatasetState &tof = t.Datasets[size_t(PropertiesDataset::TofData)];
    EXPECT_TRUE(tof.Enabled);
    EXPECT_TRUE(tof.Blue);
    EXPECT_FALSE(t.Datasets[size_t(PropertiesDataset::PeakData)].Enabled);
    EXPECT_TRUE(t.Datasets[size_t(PropertiesDataset::SumSpectrum)].Enabled);
    EXPECT_TRUE(t.Datasets[size_t(PropertiesDataset::AutoMassCalib)].Enabled);
    // The buffer-times dataset is NbrBufs by NbrWrites, 4 by 2.
    EXPECT_EQ(t.Datasets[size_t(PropertiesDataset::BufTimes)].Dims, "(4 x 2)");
}

// What a hostile or broken recorder may hand over gives texts, never a crash.
TEST(PropertiesText, HostileLiveValues)
{
    LiveProperties p;
    p.D.AcquisitionTimeZero = INT64_MAX;
    p.D.TofPeriod = 0;
    p.D.BlockPeriod = 0;
    p.D.DaqHardware = 2;
    p.D.DaqHardwareMode = INT32_MIN;
    p.D.NbrSamples = -5;
    p.D.iRun = INT32_MAX;
    // This ini has a TimingMode too large for an int and a StartDelay that is not an integer. It
    // also has a non-boolean NegativeIonMode, a key made of control bytes and an unclosed section
    // header.
    readAcquisitionIni(IniDocument::parse("[TOFParameter]\nTimingMode=99999999999999\nStartDelay=1e5\n"
                                          "NegativeIonMode=maybe\n\x01\xff=\n[HDF5\nCompressed=2\n"),
                       p);
    // Each value that cannot be read falls back to 0 or false; none is clamped or partly parsed.
    EXPECT_EQ(p.TimingMode, 0);
    EXPECT_EQ(p.StartDelay, 0);
    EXPECT_FALSE(p.NegativeIonMode);
    const PropertiesTexts t = livePropertiesTexts(p, QTimeZone("Europe/Berlin"), QLocale(QLocale::C));
    EXPECT_EQ(t.Labels.count("DaqHardwareLabel"), 0u);
    // A zero period divides to infinity, which is printed as "INF".
    EXPECT_EQ(t.Labels.at("TofFreqLabel"), "INF kHz");
    // iRun INT32_MAX plus one shows as 2147483648, so the run number is computed wider than 32
    // bits and does not wrap. NbrRuns was never set and stays 0.
    EXPECT_EQ(t.Labels.at("RunLabel"), "2147483648 of 0");
    EXPECT_EQ(t.Datasets[size_t(PropertiesDataset::SumSpectrum)].Dims, "(-5)");
}

// The text is seconds relative to t0 and becomes t0 + seconds × 10^7. Surrounding blanks are
// ignored. German accepts both ',' and '.', while C rejects ','. Values that are not finite, or
// that leave the 64-bit tick range, give nullopt.
TEST(LogEntryRules, CustomTime)
{
    const int64_t t0 = int64_t(stampOf(2025, 3, 1, 10, 0, 0));
    const QLocale c(QLocale::C), de(QLocale::German, QLocale::Germany);
    struct Case
    {
        const char *text;
        const QLocale *locale;
        std::optional<int64_t> stamp;
    };
    const Case cases[] = {
        {"12.5", &c, t0 + 125000000},  {" 3 ", &c, t0 + 30000000},
        {"-2", &c, t0 - 20000000},     {"12,5", &de, t0 + 125000000},
        {"12.5", &de, t0 + 125000000}, {"12,5", &c, std::nullopt},
        {"abc", &c, std::nullopt},     {"", &c, std::nullopt},
        {"inf", &c, std::nullopt},     {"nan", &c, std::nullopt},
        {"1e300", &c, std::nullopt},   {"9.3e11", &c, std::nullopt}, // past the 64-bit range
        {"-1e11", &c, std::nullopt},                                 // before 1601
    };
    for (const Case &k : cases)
        EXPECT_EQ(customTimeStamp(k.text, t0, *k.locale), k.stamp) << k.text;

    // Before the start the relative time is negative, not a wrapped huge number.
    EXPECT_DOUBLE_EQ(secondsSince(t0 - 20000000, t0), -2.0);
    EXPECT_DOUBLE_EQ(secondsSince(t0 + 125000000, t0), 12.5);
}

// cutLogText keeps at most 254 bytes and never splits a UTF-8 sequence. With 252 'x' plus é plus
// 'y', é fills bytes 253–254 and 'y' is dropped. With 252 'x' plus €, the € would end at byte 255,
// so it is dropped whole, leaving 252.
TEST(LogEntryRules, TextCutOnCharacterBoundary)
{
    struct Case
    {
        std::string text;
        size_t bytes;
    };
    const std::string e = "\xC3\xA9";        // é, two bytes
    const std::string euro = "\xE2\x82\xAC"; // €, three bytes
    const Case cases[] = {
        {std::string(255, 'x'), 254},        {std::string(254, 'x'), 254},
        {std::string(253, 'x') + e, 253},    {std::string(252, 'x') + e + "y", 254},
        {std::string(252, 'x') + euro, 252}, {std::string(251, 'x') + euro + "z", 254},
    };
    for (const Case &k : cases) {
        const std::string cut = cutLogText(k.text);
        EXPECT_EQ(cut.size(), k.bytes);
        EXPECT_EQ(cut, k.text.substr(0, k.bytes));
    }
    // The " (added …)" stamp is appended only when the flag is true; otherwise the time text is
    // ignored.
    EXPECT_EQ(logEntryText("note", true, "01/03/2025 11:00:00"), "note (added 01/03/2025 11:00:00)");
    EXPECT_EQ(logEntryText("note", false, "ignored"), "note");
}

// The line is the 1-based index, a tab, the UTC time of day in 24-hour form, a tab and the text.
// Even the US locale gets 13:05:09, not a 12-hour time.
TEST(LogEntryRules, LogDisplayLineIsUtcIn24Hours)
{
    const uint64_t stamp = stampOf(2025, 3, 1, 13, 5, 9);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(logDisplayLine(0, int64_t(stamp), QStringLiteral("started"), us),
              QStringLiteral("1\t13:05:09\tstarted"));
    EXPECT_EQ(
        logDisplayLine(4, int64_t(stamp), QStringLiteral("x"), QLocale(QLocale::German, QLocale::Germany)),
        QStringLiteral("5\t13:05:09\tx"));
}

TEST(RegisteredDataRules, Texts)
{
    // There are three values and two descriptions. The description text lists "no description" for
    // every value until there are as many descriptions as values.
    RegDataSourceElement a{"/A&B", {1.5, -2e-7, 1e20}, {"p", "q"}, 0};
    EXPECT_EQ(regDataDescriptionText(a), "no description\nno description\nno description\n");
    a.Descriptions.push_back("r");
    EXPECT_EQ(regDataDescriptionText(a), "p\nq\nr\n");
    // Values use the given decimal separator. Very small or very large numbers switch to exponent
    // form, as in -2e-07 and 1e+20.
    EXPECT_EQ(regDataValueText(a, ","), "1,5\n-2e-07\n1e+20\n");
    EXPECT_EQ(regDataValueText(a, "."), "1.5\n-2e-07\n1e+20\n");
    const RegDataSourceElement empty{"/Empty", {}, {}, 0};
    EXPECT_EQ(regDataDescriptionText(empty), "");
    EXPECT_EQ(regDataValueText(empty, "."), "");
    // Each '&' is doubled, so the tab bar shows it literally instead of making it a shortcut
    // marker.
    EXPECT_EQ(regDataTabCaption("/A&B && C"), "/A&&B &&&& C");

    // The search is exact and case-sensitive. With duplicate names the first entry wins, and no
    // match gives nullptr.
    const std::vector<RegDataSourceElement> sources{{"/Same", {1}, {}, 0}, {"/Same", {2}, {}, 0}, a};
    EXPECT_EQ(findRegDataSource(sources, "/Same")->Data[0], 1);
    EXPECT_EQ(findRegDataSource(sources, "/A&B"), &sources[2]);
    EXPECT_EQ(findRegDataSource(sources, "/A&&B"), nullptr);
    EXPECT_EQ(findRegDataSource(sources, "/same"), nullptr);

    // New values keep the pages; a new source list needs new ones.
    std::vector<RegDataSourceElement> later = sources;
    later[0].Data[0] = 7;
    EXPECT_EQ(regDataPagesKey(later), regDataPagesKey(sources));
    later[1].Name = "/Other";
    EXPECT_NE(regDataPagesKey(later), regDataPagesKey(sources));
}
