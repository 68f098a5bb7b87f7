// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so the "\r\n" line endings survive the exact string
// comparisons; a file that does not exist gives an empty string.
std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes in binary mode and truncates, so the text lands byte for byte and replaces whatever the
// case loop in FailureCodes wrote before.
void writeFile(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A Wine prefix with the search program installed, and a stand-in launcher that records its
// arguments instead of running Wine.
class NistSearch : public ::testing::Test
{
  protected:
    // Each process gets its own root under the temp directory, and anything left from an earlier
    // run is removed first. win.ini names C:\NIST17\MSSEARCH\, but the folder on disk is
    // Nist17/MSSEARCH, so the tests pass only if the path is matched to the folder without regard
    // to case.
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("corvix_nist_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        m_prefix = m_root / "prefix";
        fs::create_directories(m_prefix / "drive_c" / "windows");
        m_folder = m_prefix / "drive_c" / "Nist17" / "MSSEARCH";
        fs::create_directories(m_folder);
        writeFile(m_prefix / "drive_c" / "windows" / "win.ini",
                  "[windows]\r\nload=\r\n\r\n[NISTMS]\r\nPath32=C:\\NIST17\\MSSEARCH\\\r\n");
        // The program file holds just a two-byte placeholder.
        writeFile(m_folder / "NISTMS$.EXE", "MZ");
        m_launcher = m_root / "fake-wine";
        writeFile(
            m_launcher,
            "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$(dirname \"$0\")/args.txt\"\n");
        // The script must be executable for the launcher to run it.
        fs::permissions(m_launcher, fs::perms::owner_all);
        // HOME is saved because FailureCodes overwrites it, and TearDown puts it back.
        if (const char *home = std::getenv("HOME"))
            m_home = home;
        ::setenv("WINEPREFIX", m_prefix.c_str(), 1);
        ::setenv("CORVIX_WINE", m_launcher.c_str(), 1);
    }

    // Clears the variables so later tests do not inherit this prefix or launcher.
    void TearDown() override
    {
        ::unsetenv("WINEPREFIX");
        ::unsetenv("CORVIX_WINE");
        ::setenv("HOME", m_home.c_str(), 1);
        fs::remove_all(m_root);
    }

    fs::path m_root, m_prefix, m_folder, m_launcher;
    std::string m_home;
};

// Heights 0.0 and -3.0 are dropped. The rest are scaled so the largest is 999: 2500 gives 999 and
// 1250 gives 499.5, written as 500. So only two peaks remain.
const double kMasses[] = {28.0061, 32.0, 44.5, 60.25};
const double kHeights[] = {1250.0, 0.0, 2500.0, -3.0};

TEST_F(NistSearch, WritesTheImportFilesAndStartsTheProgram)
{
    ASSERT_EQ(VmNistLibrarySearch(4, kMasses, kHeights, 1, 1), VM_SUCCESS);
    EXPECT_EQ(readFile(m_folder / "CORVIXSP.MSP"),
              "NAME: Corvix Viewer stick spectrum\r\nNum Peaks: 2\r\n28.0061 500\r\n44.5 999\r\n\r\n");
    EXPECT_EQ(readFile(m_folder / "CORVIXFS.FIL"), "C:\\NIST17\\MSSEARCH\\CORVIXSP.MSP OVERWRITE\r\n");
    EXPECT_EQ(readFile(m_folder / "AUTOIMP.MSD"), "C:\\NIST17\\MSSEARCH\\CORVIXFS.FIL\r\n");
    // Started in the program's folder, with the program and its automation switches as arguments.
    EXPECT_EQ(readFile(m_root / "args.txt"),
              m_folder.string() + "\n" + (m_folder / "NISTMS$.EXE").string() + "\n/INSTRUMENT\n/PAR=2\n");
}

// A lower-case autoimp.msd that already exists is overwritten in place, and no second upper-case
// file appears. With 0, 0 as the last two arguments the launcher is not run.
TEST_F(NistSearch, ExistingImportFileIsReusedWhateverItsCase)
{
    writeFile(m_folder / "autoimp.msd", "old");
    ASSERT_EQ(VmNistLibrarySearch(4, kMasses, kHeights, 0, 0), VM_SUCCESS);
    EXPECT_EQ(readFile(m_folder / "autoimp.msd"), "C:\\NIST17\\MSSEARCH\\CORVIXFS.FIL\r\n");
    EXPECT_FALSE(fs::exists(m_folder / "AUTOIMP.MSD"));
    EXPECT_FALSE(fs::exists(m_root / "args.txt")); // not started
}

TEST_F(NistSearch, FailureCodes)
{
    // Not installed in any of these ways.
    struct Case
    {
        const char *name;
        std::string winIni;
        bool program;
        const char *launcher;
        int rc;
    };
    // No trailing backslash and plain "\n" line endings; the success case below shows both are
    // accepted.
    const std::string good = "[NISTMS]\nPath32=C:\\NIST17\\MSSEARCH\n";
    // The cases run in order on the same prefix, and each one rewrites win.ini and sets or removes
    // the program file. A case's setup therefore must not rely on the case before it.
    const Case cases[] = {
        {"no section", "[windows]\nload=\n", true, nullptr, VM_NOT_AVAILABLE},
        {"empty path", "[NISTMS]\nPath32=\n", true, nullptr, VM_NOT_AVAILABLE},
        {"missing folder", "[NISTMS]\nPath32=C:\\NIST99\\MSSEARCH\\\n", true, nullptr, VM_NOT_AVAILABLE},
        {"unknown drive", "[NISTMS]\nPath32=Q:\\NIST17\\MSSEARCH\\\n", true, nullptr, VM_NOT_AVAILABLE},
        {"no program", good, false, nullptr, VM_NOT_AVAILABLE},
        {"no launcher", good, true, "/nonexistent/wine", VM_NOT_AVAILABLE},
        {"key in another section", "[Other]\nPath32=C:\\NIST17\\MSSEARCH\\\n[nistms]\n", true, nullptr,
         VM_NOT_AVAILABLE},
        {"lower-case names, no trailing backslash", "[nistms]\npath32 = C:\\nist17\\mssearch\n", true,
         nullptr, VM_SUCCESS},
    };
    for (const Case &c : cases) {
        writeFile(m_prefix / "drive_c" / "windows" / "win.ini", c.winIni);
        if (c.program)
            writeFile(m_folder / "NISTMS$.EXE", "MZ");
        else
            fs::remove(m_folder / "NISTMS$.EXE");
        ::setenv("CORVIX_WINE", c.launcher ? c.launcher : m_launcher.c_str(), 1);
        EXPECT_EQ(VmNistLibrarySearch(4, kMasses, kHeights, 1, 1), c.rc) << c.name;
    }
    ::unsetenv("WINEPREFIX");
    ::setenv("HOME", (m_root / "nohome").c_str(), 1);
    EXPECT_EQ(VmNistLibrarySearch(4, kMasses, kHeights, 1, 1), VM_NOT_AVAILABLE);

    const double nanMass[] = {std::nan("")};
    const double one[] = {1.0};
    const double zero[] = {0.0};
    // A count of 0 gives no data, and so does a single peak whose height is zero. A NaN mass is a
    // bad value, while a negative count or a null array is a bad parameter.
    EXPECT_EQ(VmNistLibrarySearch(0, kMasses, kHeights, 1, 0), VM_NO_DATA);
    EXPECT_EQ(VmNistLibrarySearch(1, kMasses, zero, 1, 0), VM_NO_DATA);
    EXPECT_EQ(VmNistLibrarySearch(1, nanMass, one, 1, 0), VM_INVALID_VALUE);
    EXPECT_EQ(VmNistLibrarySearch(-1, kMasses, kHeights, 1, 0), VM_INVALID_PARAM);
    EXPECT_EQ(VmNistLibrarySearch(2, nullptr, kHeights, 1, 0), VM_INVALID_PARAM);
}

} // namespace
