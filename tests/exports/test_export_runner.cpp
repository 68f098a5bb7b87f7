// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_runner.h"
#include "export_test_util.h"
#include "source_fixtures.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::CancelAt;
using test::fileText;
using test::putFile;
using test::TempDir;

// Counts the entries directly inside dir, without going into subfolders, to show that no temporary
// or unfinished file is left behind.
size_t entries(const fs::path &dir)
{
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Outputs are written aside and only take the place of their targets when the whole export
// succeeds; a failure or a cancel removes them.
TEST(ExportRunner, OutputsReplaceTargetsOnlyWhenTheExportSucceeds)
{
    TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    putFile(a, "old a");
    SilentProgress quiet;

    // A failure after the first file was written leaves both targets as they were.
    {
        // No data file name is given to this session.
        ExportSession session("", quiet);
        const ExportOutcome r = runExport(session, [&](ExportSession &s) {
            s.open(a).write("new a");
            s.open(b).write("new b");
            // The ExportError's text becomes the outcome's message unchanged.
            throw ExportError("Could not read buf 1");
        });
        EXPECT_EQ(r.kind, ExportOutcome::Failed);
        EXPECT_EQ(r.message, "Could not read buf 1");
    }
    EXPECT_EQ(fileText(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    // a.txt alone remains, so the unfinished outputs of a and b were removed.
    EXPECT_EQ(entries(dir.path()), 1u);

    // Cancelled: the same.
    {
        // CancelAt(2) stops the export at its second step: f0 is written first and then removed,
        // and nothing after it is opened.
        CancelAt cancel(2);
        ExportSession session("", cancel);
        const ExportOutcome r = runExport(session, [&](ExportSession &s) {
            for (int i = 0; i < 5; ++i) {
                s.step(std::to_string(i));
                s.open(dir.file("f" + std::to_string(i))).write("x");
            }
        });
        EXPECT_EQ(r.kind, ExportOutcome::Cancelled);
        EXPECT_EQ(cancel.steps, 2);
    }
    // Only a.txt is left, so f0 was removed too.
    EXPECT_EQ(entries(dir.path()), 1u);

    // Success replaces, keeping the old file's permissions.
    ::chmod(a.c_str(), 0640);
    {
        ExportSession session("", quiet);
        const ExportOutcome r = runExport(session, [&](ExportSession &s) { s.open(a).write("new a"); });
        EXPECT_EQ(r.kind, ExportOutcome::Done);
    }
    EXPECT_EQ(fileText(a), "new a");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The replacement takes the old file's mode 0640, not a default one.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file stays beside the replaced target.
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A session refuses to write its data file under any spelling of its path, and with
// ReplacePolicy::Refuse any existing file; the name helpers reject separators and empty names.
TEST(ExportRunner, RefusesTheDataFileAndExistingFilesWhenAsked)
{
    TempDir dir;
    const std::string data = dir.file("run.h5"), other = dir.file("out.txt");
    putFile(data, "HDF5 data");
    putFile(other, "old");
    fs::create_directory(dir.path() / "sub");
    SilentProgress quiet;

    // This session knows the data file's path, which makes writing to it an error.
    ExportSession s1(data, quiet);
    // Also through another spelling of the same path.
    const ExportOutcome r1 =
        runExport(s1, [&](ExportSession &s) { s.open(dir.file("sub/../run.h5")).write("x"); });
    EXPECT_EQ(r1.kind, ExportOutcome::Failed);
    EXPECT_NE(r1.message.find("data file"), std::string::npos) << r1.message;
    EXPECT_EQ(fileText(data), "HDF5 data");

    // Refuse fails as soon as an existing target is opened, and leaves that target unchanged.
    ExportSession s2(data, quiet, ReplacePolicy::Refuse);
    const ExportOutcome r2 = runExport(s2, [&](ExportSession &s) { s.open(other).write("x"); });
    EXPECT_EQ(r2.kind, ExportOutcome::Failed);
    EXPECT_EQ(fileText(other), "old");

    // Empty names, either kind of slash and ".." are each refused with a message.
    for (const char *bad : {"", "a/b.txt", "a\\b.txt", ".."})
        EXPECT_FALSE(fileNameProblem(bad).empty()) << bad;
    EXPECT_TRUE(fileNameProblem("run 1.cdf").empty());

    // Only a .h5 suffix is removed; .hdf stays part of the name.
    EXPECT_EQ(baseNameOfDataFile("/d/run.h5"), "run");
    EXPECT_EQ(baseNameOfDataFile("/d/run.hdf"), "run.hdf");
    // The directory part keeps its trailing slash.
    EXPECT_EQ(directoryPart("/d/run.h5"), "/d/");
}

// Root can write into a folder with mode 0555, so the test is skipped for it.
TEST(ExportRunner, AReadOnlyFolderGivesAMessageAndKeepsTheOldOutput)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string a = dir.file("a.txt");
    putFile(a, "old a");
    ::chmod(dir.path().c_str(), 0555);
    SilentProgress quiet;
    ExportSession session("", quiet);
    const ExportOutcome r = runExport(session, [&](ExportSession &s) { s.open(a).write("new"); });
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    EXPECT_EQ(r.message, "Could not write " + a);
    EXPECT_EQ(fileText(a), "old a");
}

// Writes that fail with the file size limit exceeded, once in a single write and once inside a
// long loop of steps; both end as failures naming the file and keep the old content.
TEST(ExportRunner, AWriteThatFailsHalfWayKeepsTheOldOutput)
{
    // A file size limit makes the writes fail, for root as well.
    TempDir dir;
    const std::string a = dir.file("a.txt");
    putFile(a, "old a");
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, going over the limit makes the write return an error instead of ending
    // the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A soft limit of 4096 bytes: the single write of 100000 bytes, or the very first 10000-byte
    // part, goes over it.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SilentProgress quiet;
    ExportOutcome r;
    {
        ExportSession session("", quiet);
        r = runExport(session, [&](ExportSession &s) { s.open(a).write(std::string(100000, 'x')); });
    }
    // A long export stops at the next progress step after the failed write, not at its end.
    int steps = 0;
    ExportOutcome early;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        ExportSession session("", quiet);
        early = runExport(session, [&](ExportSession &s) {
            ExportOutput &out = s.open(a);
            // steps counts the loop passes that finished, so it shows how soon the failure stopped
            // the export.
            for (int i = 0; i < 100; ++i, ++steps) {
                s.step("part " + std::to_string(i));
                out.write(std::string(10000, 'x'));
            }
        });
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The old limit is already back, so the handler is restored last.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    EXPECT_EQ(r.message, "Could not write " + a);
    EXPECT_EQ(early.kind, ExportOutcome::Failed);
    EXPECT_EQ(early.message, "Could not write " + a);
    // The failure is noticed at the next step, within the first few passes of the 100.
    EXPECT_LT(steps, 3);
    EXPECT_EQ(early.kind, ExportOutcome::Failed);
    EXPECT_EQ(early.message, "Could not write " + a);
    EXPECT_LT(steps, 3);
    EXPECT_EQ(fileText(a), "old a");
    // No temporary file is left beside a.
    EXPECT_EQ(entries(dir.path()), 1u);
}

// Both sizes exceed what a vector of float can hold, so its constructor throws, and runExport
// turns that into the message checked here.
TEST(ExportRunner, ImpossibleBufferSizesAreReported)
{
    // The sizes of a damaged file's descriptor.
    SilentProgress quiet;
    for (const size_t n : {size_t(1) << 62, ~size_t(0)}) {
        ExportSession session("", quiet);
        const ExportOutcome r = runExport(session, [n](ExportSession &) { std::vector<float> v(n); });
        EXPECT_EQ(r.kind, ExportOutcome::Failed);
        EXPECT_EQ(r.message, "Not enough memory for the export");
    }
}

// checkRead lets status 4 pass; status 10 throws an ExportError that starts with the given text
// followed by ": " and further text.
TEST(ExportRunner, AFailedLibraryReadStopsWithTheLibraryText)
{
    EXPECT_NO_THROW(checkRead(4, "x"));
    try {
        checkRead(10, "Could not read buf 2");
        FAIL();
    } catch (const ExportError &e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("Could not read buf 2: ", 0), 0u) << m;
        EXPECT_GT(m.size(), std::string("Could not read buf 2: ").size());
    }
}

} // namespace
} // namespace corvix
