// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_test_util.h"
#include "mdf_export.h"
#include "source_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::KnownFile;
using test::putFile;
using test::TempDir;

// Runs the export program at CORVIX_EXPORT_PATH through the shell, with its error output
// discarded, and returns its exit code, or -1 when it did not exit normally (for example, when a
// signal ended it), so that tests can tell 0, 1 and 2 apart.
int runExportCommand(const std::string &args)
{
    // The arguments go unquoted into one shell command line, so each space-separated path becomes
    // its own argument.
    const std::string cmd = std::string(CORVIX_EXPORT_PATH) + " " + args + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // WEXITSTATUS only means something when WIFEXITED holds, so that check comes first.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes three known data files, runs every export mode over all three in one call, and checks the
// expected outputs of run2, two values inside them, the refusal to replace files, the exit codes
// of bad calls, and that no input file changed.
TEST(CorvixExport, ConvertsSeveralFilesAndOnlyReadsThem)
{
    TempDir dir;
    std::vector<std::string> files, before;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        KnownFile k;
        // File i gets i + 1 writes, so run2 is the one with three, which the expected output names
        // below depend on.
        k.writes = 1 + i;
        files.push_back(dir.file("run" + std::to_string(i) + ".h5"));
        ASSERT_TRUE(k.write(files.back()));
        // A byte copy of each input, compared at the end to show that the exports only read their
        // inputs.
        before.push_back(fileText(files.back()));
        // Each path is added with a leading space, so the list can follow any other argument
        // directly.
        list += " " + files.back();
    }
    const std::string out = dir.file("out");
    fs::create_directory(out);

    struct Case
    {
        const char *args;
        std::vector<std::string> outputs; // of run2 (three writes)
    };
    // The expected names follow from run2's 3 bufs and 3 writes: mdf --peaks writes one file per
    // buf and write, 9 in all, numbered 0000 to 0008, and only the first and last are checked.
    const Case cases[] = {
        {"andi --centroided", {"run2.cdf"}},
        {"mdf --peaks", {"run2_0000.mdf", "run2_0008.mdf"}},
        {"mdf --sum --mass-min 15.9 --mass-max 16.1", {"run2_allbufswritessummed.mdf"}},
        {"msp --segments 1 --bufs 0-2 --writes 0", {"run2.msp"}},
        {"mobility --segments 0-3 --samples 399-401", {"run2.txt"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runExportCommand(std::string(c.args) + " --out " + out + list), 0) << c.args;
        for (const auto &name : c.outputs)
            EXPECT_TRUE(fs::exists(out + "/" + name)) << c.args << ": " << name;
    }
    // Sample 400 of segment 0 summed over 3 bufs and 3 writes: 9 x 10 + 3 x 2 x (0 + 1 + 2) + 3 x 7 x (0 + 1
    // + 2).
    EXPECT_NE(fileText(out + "/run2_allbufswritessummed.mdf").find("\r\n400\t171\t"), std::string::npos);
    // rfind with start 0 returns 0 only when the text begins with the given header, so this checks
    // the first record's NAME line and peak count.
    EXPECT_EQ(
        fileText(out + "/run2.msp").rfind("NAME: run2 seg: 1  buf: 0-2  write: 0\r\nNum Peaks: 9\r\n", 0),
        0u);

    // Existing outputs are refused unless --overwrite; the others still run; exit code 1.
    putFile(out + "/run1.cdf", "old");
    // Only run1.cdf already exists; its content staying "old" shows that nothing was written over
    // it.
    EXPECT_EQ(runExportCommand("andi --out " + out + list), 1);
    EXPECT_EQ(fileText(out + "/run1.cdf"), "old");
    EXPECT_EQ(runExportCommand("andi --overwrite --out " + out + list), 0);
    // With --overwrite the placeholder is replaced by a real netCDF file, which starts with the
    // bytes CDF.
    EXPECT_EQ(fileText(out + "/run1.cdf").substr(0, 3), "CDF");

    // Bad options and ranges outside the file.
    EXPECT_EQ(runExportCommand("andi" + list), 2);
    // An unknown export name is a usage error, exit code 2, like the missing --out just above.
    EXPECT_EQ(runExportCommand("nonsense --out " + out + list), 2);
    // Segment 9 lies outside run0 and missing.h5 does not exist; both fail while exporting, exit
    // code 1, and are not usage errors.
    EXPECT_EQ(runExportCommand("msp --overwrite --segments 9 --out " + out + " " + files[0]), 1);
    EXPECT_EQ(runExportCommand("mdf --overwrite --out " + out + " " + dir.file("missing.h5")), 1);

    // After all the runs above, including the refused and failing ones, every input is byte for
    // byte what it was.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(fileText(files[i]), before[i]) << files[i];
}

TEST(CorvixExport, AndiNamesItsMissingNetcdfModule)
{
    // A copy of the program outside the build tree has no netCDF module beside it or in its
    // module folder: the ANDI/MS export fails with the module's name, the others still work.
    TempDir dir;
    const std::string program = dir.file("corvix-export"), data = dir.file("run.h5"), out = dir.file("out");
    // The copy sits in a temporary folder, away from the module that the build tree provides.
    fs::copy_file(CORVIX_EXPORT_PATH, program);
    fs::create_directory(out);
    ASSERT_TRUE(KnownFile().write(data));
    std::string text;
    // 2>&1 sends the error text into the pipe, so the message can be searched.
    FILE *p = ::popen((program + " andi --out " + out + " " + data + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char chunk[4096];
    // Reads until fread returns 0, at end of output or on error.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
        text.append(chunk, n);
    // pclose returns the wait status of the shell, which is decoded with the same macros that
    // runExportCommand uses.
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text.find("the netCDF module libcorvix_andi_netcdf.so could not be loaded"), std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(out + "/run.cdf"));
    // The failed export leaves no partial or temporary file in the output folder.
    EXPECT_TRUE(fs::is_empty(out));
    // The MSP export does not need the netCDF module, so the same copy of the program still
    // succeeds with it.
    EXPECT_EQ(std::system((program + " msp --out " + out + " " + data + " 2>/dev/null").c_str()), 0);
    EXPECT_TRUE(fs::exists(out + "/run.msp"));
}

// Needs python3 with h5py and numpy. Generates a noisy file of 3000 samples, 3 segments, 2 bufs
// and 2 writes, exports it as MDF and as mobility text, and passes each output together with the
// data file to the readback script, which must exit with 0.
TEST(CorvixExport, TextFilesReadBackWithNumpy)
{
    if (std::system("/usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with h5py and numpy is needed";
    // A recorder-like file: noisy spectra with values of every size.
    TempDir dir;
    const std::string data = dir.file("noisy.h5"), out = dir.file("out");
    fs::create_directory(out);
    const std::string make = std::string(CORVIX_MKDATA_PATH) + " --out " + data +
                             " --samples 3000 --segments 3 --bufs 2 --writes 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(runExportCommand("mdf --out " + out + " " + data), 0);
    ASSERT_EQ(runExportCommand("mobility --out " + out + " " + data), 0);
    const std::string check = "/usr/bin/python3 " CORVIX_TEXT_READBACK " ";
    // For mdf, out/noisy is the base path that the numbered MDF files are named from, not a file
    // of its own.
    EXPECT_EQ(std::system((check + "mdf " + out + "/noisy " + data).c_str()), 0);
    EXPECT_EQ(std::system((check + "mobility " + out + "/noisy.txt " + data).c_str()), 0);
}

} // namespace
} // namespace corvix
