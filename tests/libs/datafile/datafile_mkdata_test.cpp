// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-mkdata end to end: what it writes, read back through the data-file library.
#include "datafile.h"
#include "fixture_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace corvix::test;

namespace {

// Runs the tool named by CORVIX_MKDATA through the shell with stderr discarded. std::system
// returns a wait status, which is decoded here. The result is -1 when the variable is unset or the
// tool did not exit normally, so it can never pass for exit code 0 or 2.
int runMkdata(const std::string &args)
{
    const char *tool = std::getenv("CORVIX_MKDATA");
    if (!tool)
        return -1;
    const int status = std::system((std::string(tool) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole peak table, where index -1 asks for all entries, and returns the first exact
// label match. If the descriptor fails, d stays zeroed and the table is empty, so a bad file, a
// failed read and an absent label all give -1.
int peakIndex(const std::string &path, const char *label)
{
    TH5Descriptor d{};
    VmGetH5Descriptor(path.c_str(), &d);
    std::vector<TPeakPar> table(static_cast<std::size_t>(d.NbrPeaks));
    if (table.empty() || VmGetPeakParametersFromH5(path.c_str(), table.data(), -1) != VM_SUCCESS)
        return -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].Label, label) == 0)
            return static_cast<int>(i);
    return -1;
}

// Every test needs the external tool, so SetUp skips when CORVIX_MKDATA is unset. TearDown drops
// the library's open handles before each test's own directory goes away.
class Mkdata : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!std::getenv("CORVIX_MKDATA"))
            GTEST_SKIP() << "CORVIX_MKDATA not set";
    }
    void TearDown() override { VmCloseAll(); }
    TempDir dir;
};

TEST_F(Mkdata, WritesEverythingItIsAskedFor)
{
    const std::string path = dir.file("full.h5");
    // Asks for both timebases, raw waveforms, ion mobility and a three-entry log, so every
    // descriptor flag below should be set.
    ASSERT_EQ(runMkdata("--out " + path +
                        " --samples 4000 --segments 6 --bufs 4 --writes 3 --tof2 --raw --ims --log 3"),
              0);
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrSamples, 4000);
    EXPECT_EQ(d.NbrSegments, 6);
    EXPECT_EQ(d.NbrBufs, 4);
    EXPECT_EQ(d.NbrWrites, 3);
    EXPECT_EQ(d.NbrLogEntries, 3);
    EXPECT_TRUE(d.SecondTof && d.HasTofData && d.HasTofData2 && d.HasPeakData && d.HasPeakData2 &&
                d.HasSumSpectrum && d.HasBufTimes && d.HasCh1RawData && d.HasCh2RawData);
    int value = 0;
    ASSERT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/TimingData", "TimingMode", &value), VM_SUCCESS);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/TimingData", "ImsOperationMode", &value), VM_SUCCESS);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/TimingData", "ImsEncSeqPar1Buf4", &value), VM_SUCCESS);
    // Six segments are no shift-register period: a 9-bit register with a full-period tap mask.
    EXPECT_EQ(value, 9 + 32 + 2048 * 17);
    int sources = 0;
    // Null arrays make this a size query: VM_SIZE, with the number of registered sources in
    // sources.
    EXPECT_EQ(VmGetRegUserDataSourcesFromH5(path.c_str(), &sources, nullptr, nullptr, nullptr, nullptr),
              VM_SIZE);
    EXPECT_EQ(sources, 2);
    int64_t stamp = 0;
    char text[256];
    ASSERT_EQ(VmGetAcquisitionLogFromH5(path.c_str(), 0, &stamp, text), VM_SUCCESS);
    EXPECT_STREQ(text, "Acquisition started");
    uint64_t t0 = 0;
    ASSERT_EQ(VmGetUint64AttributeFromH5(path.c_str(), "/TimingData", "AcquisitionTimeZero", &t0),
              VM_SUCCESS);
    // The first log entry is stamped with the acquisition's time zero itself.
    EXPECT_EQ(static_cast<uint64_t>(stamp), t0);
    int raw = 0;
    EXPECT_EQ(VmReadRawData(path.c_str(), 1, 0, 0, &raw, nullptr), VM_SIZE);
    // 4000 samples × 6 segments × 4 bytes gives 96,000 bytes, against 2 bytes per sample in the
    // small fixture.
    EXPECT_EQ(raw, 4000 * 6 * 4); // 1000 waveforms x blocks need 32-bit samples
}

TEST_F(Mkdata, SpectraAreCalibratedCompoundsWithIsotopesAndChangingConcentrations)
{
    const std::string path = dir.file("physics.h5");
    ASSERT_EQ(runMkdata("--out " + path + " --samples 20000 --segments 8 --bufs 4 --writes 4"), 0);
    const int n2 = peakIndex(path, "N2");
    const int br79 = peakIndex(path, "C6H5Br");
    // The heavier isotope of bromobenzene is its own peak entry, under this label.
    const int br81 = peakIndex(path, "C6H5Br (158)");
    const int acetone = peakIndex(path, "C3H6O");
    ASSERT_GE(n2, 0);
    ASSERT_GE(br79, 0);
    ASSERT_GE(br81, 0);
    ASSERT_GE(acetone, 0);
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    std::vector<float> sticks(static_cast<std::size_t>(d.NbrPeaks));
    // Sticks over all 8 segments, 4 bufs and 4 writes, normalised, so each value is a
    // per-extraction mean.
    ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), sticks.data(), 0, 7, 0, 3, 0, 3, false, true),
              VM_SUCCESS);
    // About 300 ions of N2 per extraction; the borders hold 98 % of a peak.
    EXPECT_NEAR(sticks[static_cast<std::size_t>(n2)], 300 * 0.99 * 0.98, 15);
    // 81Br / 79Br = 0.973.
    EXPECT_NEAR(sticks[static_cast<std::size_t>(br81)] / sticks[static_cast<std::size_t>(br79)], 0.973, 0.05);

    // The apex of the N2 peak sits at its mass on the file's calibration.
    std::vector<float> spectrum(20000);
    std::vector<double> axis(20000);
    ASSERT_EQ(VmGetTofSpectrumFromH5(path.c_str(), spectrum.data(), 0, 0, 0, 0, 0, 0, false, true),
              VM_SUCCESS);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS, nullptr, 0, 0), VM_SUCCESS);
    // lower_bound needs an ascending mass axis. from and to bracket 27.9 to 28.1, and the largest
    // sample in that range must sit at 28.006 ± 0.005.
    const auto from = std::lower_bound(axis.begin(), axis.end(), 27.9) - axis.begin();
    const auto to = std::lower_bound(axis.begin(), axis.end(), 28.1) - axis.begin();
    const auto apex = std::max_element(spectrum.begin() + from, spectrum.begin() + to) - spectrum.begin();
    EXPECT_NEAR(axis[static_cast<std::size_t>(apex)], 28.006, 0.005);

    // Acetone varies over the segments; bromobenzene rises from write to write.
    std::vector<float> segments(8);
    // Acetone's profile over segments, summed over bufs 0..3 and writes 0..3. Its largest segment
    // must be over twice its smallest.
    ASSERT_EQ(VmGetSegmentProfileFromH5(path.c_str(), segments.data(), acetone, 0, 3, 0, 3, false),
              VM_SUCCESS);
    const auto [lo, hi] = std::minmax_element(segments.begin(), segments.end());
    EXPECT_GT(*hi / *lo, 2.0);
    std::vector<float> writes(4);
    // Bromobenzene per write over segments 0..7 and bufs 0..3. The four values must not fall, and
    // the last must exceed the first by over 1.5 times.
    ASSERT_EQ(VmGetWriteProfileFromH5(path.c_str(), writes.data(), br79, 0, 7, 0, 3), VM_SUCCESS);
    EXPECT_TRUE(std::is_sorted(writes.begin(), writes.end()));
    EXPECT_GT(writes[3] / writes[0], 1.5);
}

TEST_F(Mkdata, LegacyIonMobilityZeroWritesAndBadOptions)
{
    const std::string legacy = dir.file("legacy.h5");
    ASSERT_EQ(runMkdata("--out " + legacy + " --samples 2000 --segments 2 --bufs 3 --writes 1 --ims-legacy"),
              0);
    int value = 0;
    ASSERT_EQ(VmGetIntAttributeFromH5(legacy.c_str(), "/TimingData", "ImsEncTap3", &value), VM_SUCCESS);
    EXPECT_EQ(value, 17);
    ASSERT_EQ(VmGetIntAttributeFromH5(legacy.c_str(), "/TimingData", "ImsEncSrLength", &value), VM_SUCCESS);
    EXPECT_EQ(value, 9);
    // The legacy layout writes the encoder attributes once, so no per-buf sequence attribute may
    // be found.
    EXPECT_NE(VmGetIntAttributeFromH5(legacy.c_str(), "/TimingData", "ImsEncSeqPar2Buf1", &value),
              VM_SUCCESS);

    const std::string empty = dir.file("empty.h5");
    // Four writes are dimensioned but none is recorded. The descriptor must say 0 writes while
    // still offering TofData.
    ASSERT_EQ(runMkdata("--out " + empty + " --samples 2000 --segments 2 --bufs 3 --writes 4 --zero-writes"),
              0);
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(empty.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrWrites, 0);
    EXPECT_TRUE(d.HasTofData);

    // Each bad option must make the tool exit with 2. The empty case adds no --out either, so
    // running with no arguments counts as a bad call too.
    for (const char *bad : {"--samples x", "--segments -1", "--bogus", "--compress 12", ""})
        EXPECT_EQ(runMkdata(std::string(bad) + (std::strlen(bad) ? " --out " + dir.file("bad.h5") : "")), 2)
            << bad;

    // Asking for help is no bad option: the usage goes to standard output and the exit code is 0.
    for (const char *help : {"--help", "-h", "--out x.h5 --help"}) {
        // stderr is merged into the captured text, so the check below sees the usage whichever
        // stream it goes to. pclose returns a wait status like std::system. Help must win even
        // after --out.
        FILE *out = ::popen((std::string(std::getenv("CORVIX_MKDATA")) + " " + help + " 2>&1").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, out))
            text += chunk;
        const int status = ::pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << help;
        // rfind with position 0 is a starts-with test: the first output must be the usage line.
        EXPECT_EQ(text.rfind("usage: corvix-mkdata --out FILE", 0), 0u) << help << "\n" << text;
    }
}

TEST_F(Mkdata, PeakDataHoldWhatTheSpectrumShowsAtAnySampleCount)
{
    // With few samples the resolving power asks for windows narrower than one sample.
    for (const char *samples : {"2000", "20000"}) {
        SCOPED_TRACE(samples);
        const std::string path = dir.file(std::string("peaks") + samples + ".h5");
        // One segment, buf and write with noise, user data and log off keep the comparison down to
        // a single clean spectrum.
        ASSERT_EQ(runMkdata("--out " + path + " --samples " + samples +
                            " --segments 1 --bufs 1 --writes 1 --no-noise --no-userdata --log 0"),
                  0);
        TH5Descriptor d{};
        ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        const auto n = static_cast<std::size_t>(d.NbrSamples);
        std::vector<float> spectrum(n), sticks(static_cast<std::size_t>(d.NbrPeaks));
        std::vector<double> axis(n);
        ASSERT_EQ(VmGetTofSpectrumFromH5(path.c_str(), spectrum.data(), 0, 0, 0, 0, 0, 0, false, true),
                  VM_SUCCESS);
        ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), sticks.data(), 0, 0, 0, 0, 0, 0, false, true),
                  VM_SUCCESS);
        ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS, nullptr, 0, 0), VM_SUCCESS);
        // Sample interval in nanoseconds over the single-ion signal turns spectrum values into ion
        // counts, the unit of the sticks.
        const double ionsPerValue = d.SampleInterval * 1e9 / d.SingleIonSignal;
        for (const char *label : {"H2O", "N2", "O2", "Ar", "CO2"}) {
            const int peak = peakIndex(path, label);
            ASSERT_GE(peak, 0) << label;
            TPeakPar p{};
            ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &p, peak), VM_SUCCESS);
            // The peak as the spectrum shows it: three samples either side of its mass.
            const auto centre = std::lower_bound(axis.begin(), axis.end(), double(p.Mass)) - axis.begin();
            double shown = 0;
            for (auto i = centre - 3; i <= centre + 3; ++i)
                shown += spectrum[static_cast<std::size_t>(i)];
            shown *= ionsPerValue;
            const float value = sticks[static_cast<std::size_t>(peak)];
            // The stick may fall short of the spectrum window by up to 15 % but not exceed it by
            // over 1 %. This holds even when the borders are narrower than one sample.
            EXPECT_GT(value, 0.85 * shown) << label << " window " << p.LowBorder << ".." << p.HighBorder;
            EXPECT_LT(value, 1.01 * shown) << label;
        }
    }
}

TEST_F(Mkdata, LogEntriesLieWithinTheBufsOfShortFiles)
{
    struct Case
    {
        const char *dimensions;
        int bufs, writes;
    };
    const Case cases[] = {{"--segments 2 --bufs 3 --writes 2", 3, 2},
                          {"--segments 1 --bufs 1 --writes 1", 1, 1},
                          {"--segments 20 --bufs 10 --writes 5", 10, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dimensions);
        const std::string path = dir.file("log.h5");
        // Every case reuses log.h5. The handles are closed and the file is removed at the end of
        // each case, so the next run writes, and the library opens, a fresh file.
        ASSERT_EQ(runMkdata("--out " + path + " --samples 2000 --log 4 " + c.dimensions), 0);
        TH5Descriptor d{};
        ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        ASSERT_EQ(d.NbrLogEntries, 4);
        // One time per buf and write; times.back() is the last buf of the last write, the end of
        // the file.
        std::vector<double> times(static_cast<std::size_t>(c.bufs * c.writes));
        ASSERT_EQ(VmGetTimingData(path.c_str(), 0, c.bufs, 0, c.writes, times.data()), VM_SUCCESS);
        uint64_t t0 = 0;
        ASSERT_EQ(VmGetUint64AttributeFromH5(path.c_str(), "/TimingData", "AcquisitionTimeZero", &t0),
                  VM_SUCCESS);
        for (int i = 0; i < 4; ++i) {
            int64_t stamp = 0;
            char text[256];
            ASSERT_EQ(VmGetAcquisitionLogFromH5(path.c_str(), i, &stamp, text), VM_SUCCESS);
            // Stamps count in units of 1e-7 s, so a difference of 10,000,000 is one second. A
            // stamp before t0 would wrap in the unsigned subtraction, so the order is checked on
            // its own next.
            const double seconds = double(static_cast<uint64_t>(stamp) - t0) * 1e-7;
            EXPECT_GE(stamp, static_cast<int64_t>(t0)) << text;
            EXPECT_LE(seconds, times.back()) << text;
        }
        VmCloseAll();
        std::remove(path.c_str());
    }
}

} // namespace
