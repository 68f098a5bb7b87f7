// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up prefetch: the file opened on a second thread gives the same load, the same fill and
// the same errors as the file opened by the first tick itself.
#include "datafile.h"
#include "file_prefetch.h"
#include "load_fixture.h"
#include "source_fixtures.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace corvix;
using namespace corvix::test;

namespace {

struct Outcome
{
    FileLoadResult result;
    std::vector<std::string> messages;
    int32_t samples = 0, peaks = 0, writes = 0;
    TDataCache cache;
};

// Loads and fills path as the first tick does; with prefetch, the library has opened it on another
// thread just before (the load may overtake the prefetch and wait for it).
Outcome firstLook(const std::string &path, bool prefetch)
{
    VmCloseAll();
    std::thread worker;
    if (prefetch)
        worker = std::thread([path] { VmPrefetchH5(path.c_str()); });
    TViewerGlobals v;
    Loaded f;
    Outcome o;
    o.result = f.load(path, v, prefetch);
    if (worker.joinable())
        worker.join();
    if (o.result.Loaded)
        f.refill(v);
    o.messages = f.host.messages;
    o.samples = v.NbrSamples;
    o.peaks = v.NbrPeaks;
    o.writes = v.NbrWrites;
    o.cache = std::move(f.cache);
    VmCloseAll();
    return o;
}

void expectSame(const Outcome &a, const Outcome &b)
{
    EXPECT_EQ(a.result.Loaded, b.result.Loaded);
    EXPECT_EQ(a.result.EditPeakTable, b.result.EditPeakTable);
    EXPECT_EQ(a.result.ExportData, b.result.ExportData);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.peaks, b.peaks);
    EXPECT_EQ(a.writes, b.writes);
    const TDataCache &x = a.cache, &y = b.cache;
    EXPECT_EQ(x.TofSpectrum, y.TofSpectrum);
    EXPECT_EQ(x.TofSpectrum2, y.TofSpectrum2);
    EXPECT_EQ(x.SumSpectrum, y.SumSpectrum);
    EXPECT_EQ(x.SumSpectrum2, y.SumSpectrum2);
    EXPECT_EQ(x.StickY, y.StickY);
    EXPECT_EQ(x.SegmentProfiles, y.SegmentProfiles);
    EXPECT_EQ(x.BufProfiles, y.BufProfiles);
    EXPECT_EQ(x.WriteProfiles, y.WriteProfiles);
    EXPECT_EQ(x.BufXaxis, y.BufXaxis);
    EXPECT_EQ(x.WriteXaxis, y.WriteXaxis);
}

TEST(FilePrefetch, SameLoadFillAndErrorsAsWithout)
{
    TempDir dir;
    KnownFile twoTofs;
    twoTofs.secondTof = true;
    twoTofs.writes = 6;
    ASSERT_TRUE(twoTofs.write(dir.file("two.h5")));
    ASSERT_TRUE(KnownFile{}.write(dir.file("one.h5")));
    {
        std::ofstream(dir.file("junk.h5")) << "not hdf5";
    }
    // Cut after its first kilobytes: the header is there, the data is not.
    std::filesystem::copy_file(dir.file("one.h5"), dir.file("cut.h5"));
    std::filesystem::resize_file(dir.file("cut.h5"), 4096);

    for (const char *name : {"two.h5", "one.h5", "junk.h5", "cut.h5", "missing.h5"}) {
        SCOPED_TRACE(name);
        const Outcome plain = firstLook(dir.file(name), false);
        const Outcome early = firstLook(dir.file(name), true);
        expectSame(plain, early);
        const bool good = std::string(name) == "two.h5" || std::string(name) == "one.h5";
        EXPECT_EQ(plain.result.Loaded, good);
        if (good) {
            EXPECT_FALSE(plain.cache.BufProfiles.empty());
            EXPECT_GT(plain.cache.WriteProfiles.at(0).size(), 1u);
        } else {
            EXPECT_FALSE(plain.messages.empty());
        }
    }
    // The library's code for a file it cannot open is the one its other calls give.
    TH5Descriptor d{};
    for (const char *name : {"junk.h5", "cut.h5", "missing.h5"})
        EXPECT_EQ(VmPrefetchH5(dir.file(name).c_str()), VmGetH5Descriptor(dir.file(name).c_str(), &d))
            << name;
}

// Process-wide: one start, taken once, and only for the same path.
TEST(FilePrefetch, TakenOnceForTheStartedPathOnly)
{
    TempDir dir;
    ASSERT_TRUE(KnownFile{}.write(dir.file("a.h5")));
    VmCloseAll();
    // A folder (or a pipe) is never opened: it does not use up the one start.
    startFilePrefetch(dir.path().string());
    EXPECT_FALSE(takeFilePrefetch(dir.path().string()));
    startFilePrefetch(dir.file("a.h5"));
    startFilePrefetch(dir.file("b.h5")); // ignored: one prefetch per process
    EXPECT_FALSE(takeFilePrefetch(dir.file("b.h5")));
    EXPECT_TRUE(takeFilePrefetch(dir.file("a.h5")));
    EXPECT_FALSE(takeFilePrefetch(dir.file("a.h5")));
    VmCloseAll();
}

} // namespace
