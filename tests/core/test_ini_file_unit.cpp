// SPDX-License-Identifier: GPL-3.0-or-later
#include "ini_file_unit.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Records what the settings file asks of the windows.
class Holder : public WindowSettingsHost
{
  public:
    // The main geometry fields come in the order WindowState, PosX, PosY, Width, Height, as
    // setMainGeometry fills them; the odd start values show whether Read set them.
    WindowGeometry main{0, 1, 2, 3, 4};
    // A window counts as open exactly when it has an entry here. openOrder keeps the order of
    // openWindow calls, so a test can check the order the file asked for them.
    std::map<SettingsWindow, WindowGeometry> open;
    std::vector<SettingsWindow> openOrder;
    std::set<SettingsWindow> notBuilt; // windows this build lacks

    // Setting the main geometry also resets its WindowState to 0.
    void setMainGeometry(int x, int y, int w, int h) override { main = {0, x, y, w, h}; }
    WindowGeometry mainGeometry() const override { return main; }
    bool canOpenWindow(SettingsWindow w) const override { return notBuilt.count(w) == 0; }
    // A window this build lacks is never opened. An opened window starts with zero geometry until
    // the file sets it.
    void openWindow(SettingsWindow w) override
    {
        if (!canOpenWindow(w))
            return;
        open[w] = {};
        openOrder.push_back(w);
    }
    bool isWindowOpen(SettingsWindow w) const override { return open.count(w) != 0; }
    // Like the main window: only a window that opened takes state and geometry.
    void setWindowState(SettingsWindow w, int s) override
    {
        if (open.count(w))
            open[w].WindowState = s;
    }
    // The state set earlier is kept, so state and geometry both survive whichever call comes
    // first.
    void setWindowGeometry(SettingsWindow w, int x, int y, int wd, int h) override
    {
        if (!open.count(w))
            return;
        int s = open[w].WindowState;
        open[w] = {s, x, y, wd, h};
    }
    // at() throws for a window that is not open, so asking for the geometry of a closed window
    // fails the test.
    WindowGeometry windowGeometry(SettingsWindow w) const override { return open.at(w); }
};

class IniTest : public ::testing::Test
{
  protected:
    fs::path dir;
    std::string path;

    // Each test gets its own folder, named from the process id and the test name, so concurrent
    // runs and separate tests never share a file. Removing it first clears what an interrupted run
    // left behind.
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("corvix-ini-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "CorvixViewer.ini").string();
    }
    void TearDown() override
    {
        // Give back what the cases took away, so everything can be removed.
        std::error_code ec;
        // Cases make folders read-only and files unreadable; adding owner rights back to every
        // entry lets remove_all finish. Links are skipped because permissions would follow them to
        // their target, such as /dev/zero. The error-code overloads keep a failure here from
        // throwing in TearDown.
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec))
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir);
    }

    // Binary mode writes line endings byte for byte, so a test can supply CRLF, LF or a byte order
    // mark exactly.
    void writeFile(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    std::string readFile() { return readFrom(path); }
    static std::string readFrom(const fs::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(IniTest, MissingFileGivesDefaults)
{
    // Nothing exists at the path, so existed() is false and Read falls back to built-in defaults
    // for both the globals and the window host.
    IniFileUnit ini(path);
    EXPECT_FALSE(ini.existed());
    TViewerGlobals v;
    Holder h;
    ini.Read(v, h);
    EXPECT_EQ(h.main.Width, 900);
    EXPECT_EQ(h.main.Height, 810);
    EXPECT_TRUE(v.LinkBufWrite);
    EXPECT_TRUE(v.CloseRecorderOnExit);
    EXPECT_TRUE(v.OpenDataFileOnDaqEnd);
    EXPECT_EQ(v.MaxUpdateFrequency, 5);
    EXPECT_EQ(v.FitRangeLo, 12);
    EXPECT_EQ(v.FitRangeHi, 12);
    EXPECT_EQ(v.IdCharge, 1);
    EXPECT_DOUBLE_EQ(v.IdIsotopeThreshold, 10);
    EXPECT_DOUBLE_EQ(v.IdMassTolerance, 0.5);
    EXPECT_FLOAT_EQ(v.CorrelateThreshold, 0.5f);
    EXPECT_EQ(v.MaxMass, 0);
    // Spectrum, segment and buf/write displays open by default, in file order.
    std::vector<SettingsWindow> expected{SettingsWindow::Spectrum, SettingsWindow::Segment,
                                         SettingsWindow::Write};
    EXPECT_EQ(h.openOrder, expected);
    // The defaults also carry geometry for the windows they open, here a spectrum width of 888 and
    // a write display at x 444.
    EXPECT_EQ(h.open[SettingsWindow::Spectrum].Width, 888);
    EXPECT_EQ(h.open[SettingsWindow::Write].PosX, 444);
}

TEST_F(IniTest, EdgeCasesOfReading)
{
    // The file is CRLF text with several awkward entries: a comma decimal, and ViewerOnly together
    // with CloseRecorderOnExit. It also has an update rate of 0 and a buf display asked open while
    // bufs and writes are linked. Finally come a float that is no number, three filters of which
    // only the third has a key, and three sources whose second name is empty.
    writeFile("[MainForm]\r\nLinkBufWrite=1\r\nViewerOnly=1\r\nCloseRecorderOnExit=1\r\n"
              "MaxUpdateFrequency=0\r\n"
              "[BufDisplay]\r\nOpen=1\r\n"
              "[MassScale]\r\nMaxMass=1234,5\r\n"
              "[IdForm]\r\nIdFilterCount=3\r\nIdFilter3Element1=150\r\nIdMassTolerance=abc\r\n"
              "[Required data sources]\r\nRequiredDataSourceCount=3\r\n"
              "RequiredDataSourceName0=/a\r\nRequiredDataSourceNbrElements0=4\r\n"
              "RequiredDataSourceName1=\r\nRequiredDataSourceName2=/c\r\n");
    IniFileUnit ini(path);
    ASSERT_TRUE(ini.existed());
    TViewerGlobals v;
    // Read appends sources to what the list already holds. '/kept' stays at index 0, '/a' follows,
    // and the empty name is skipped, so '/c' lands at index 2 for a size of 3.
    v.RequiredDataSources.push_back({"/kept", 1});
    Holder h;
    ini.Read(v, h);

    EXPECT_DOUBLE_EQ(v.MaxMass, 1234.5);
    EXPECT_FALSE(v.CloseRecorderOnExit) << "viewer-only never closes the recorder";
    EXPECT_EQ(v.MaxUpdateFrequency, 1) << "the update rate is at least 1";
    EXPECT_FALSE(h.isWindowOpen(SettingsWindow::Buf)) << "no buf display while bufs and writes are linked";
    EXPECT_EQ(v.IdMassTolerance, 0) << "a float that is not a number reads as 0";
    // Filters 1 and 2 have no keys: defaults MinVal 0, MaxVal 100. Filter 3 names element 150.
    ASSERT_EQ(v.IdFilters.size(), 2u);
    EXPECT_EQ(v.IdFilters[1].MinVal, 0);
    EXPECT_EQ(v.IdFilters[1].MaxVal, 100);
    ASSERT_EQ(v.RequiredDataSources.size(), 3u);
    EXPECT_EQ(v.RequiredDataSources[1].Name, "/a");
    EXPECT_EQ(v.RequiredDataSources[1].NbrElements, 4);
    EXPECT_EQ(v.RequiredDataSources[2].Name, "/c");

    // Writing back stores the corrected values: the buf display as closed, the recorder flag as 0
    // and a filter count of 2.
    ini.Write(v, h);
    IniFileUnit again(path);
    std::string text = readFile();
    EXPECT_NE(text.find("[BufDisplay]\r\nOpen=0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CloseRecorderOnExit=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("IdFilterCount=2\r\n"), std::string::npos);
    // The third filter's key is no longer produced and stays as it was.
    EXPECT_NE(text.find("IdFilter3Element1=150\r\n"), std::string::npos);
}

TEST_F(IniTest, HostileCountsAreBounded)
{
    // An absurd filter count is capped at kMaxSettingsListCount, and a negative source count
    // yields no sources.
    writeFile("[IdForm]\nIdFilterCount=2000000000\n[Required data sources]\nRequiredDataSourceCount=-5\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit(path).Read(v, h);
    EXPECT_EQ(v.IdFilters.size(), size_t(kMaxSettingsListCount));
    EXPECT_TRUE(v.RequiredDataSources.empty());
}

TEST_F(IniTest, NonFiniteFloatsCountAsNoNumber)
{
    // Read: text that no float holds is 0, as text that is no number at all.
    for (const char *text : {"nan", "-nan", "NaN", "inf", "-Infinity", "1e999", "-1e999", "abc"}) {
        SCOPED_TRACE(text);
        // The same text goes into every double and float key, including one filter's minimum and
        // maximum. 1e999 overflows a double, so like nan and inf it must read as 0.
        writeFile(std::string("[MassScale]\r\nMaxMass=") + text + "\r\n[IdForm]\r\nIdMassTolerance=" + text +
                  "\r\nIdIsotopeThreshold=" + text + "\r\nIdFilterCount=1\r\nIdFilter1MinVal=" + text +
                  "\r\nIdFilter1MaxVal=" + text + "\r\n[Encoded IMS]\r\nCorrelateThreshold=" + text + "\r\n");
        TViewerGlobals v;
        Holder h;
        IniFileUnit(path).Read(v, h);
        EXPECT_EQ(v.MaxMass, 0);
        EXPECT_EQ(v.IdMassTolerance, 0);
        EXPECT_EQ(v.IdIsotopeThreshold, 0);
        ASSERT_EQ(v.IdFilters.size(), 1u);
        EXPECT_EQ(v.IdFilters[0].MinVal, 0);
        EXPECT_EQ(v.IdFilters[0].MaxVal, 0);
        EXPECT_EQ(v.CorrelateThreshold, 0);
    }
    // A double that single precision cannot hold.
    writeFile("[Encoded IMS]\r\nCorrelateThreshold=1e300\r\n");
    TViewerGlobals big;
    Holder h;
    IniFileUnit(path).Read(big, h);
    // 1e300 is a finite double but overflows a float, so the float key reads as 0.
    EXPECT_EQ(big.CorrelateThreshold, 0);

    // Write: a value that became non-finite while running is stored as 0, never as "nan".
    fs::remove(path);
    TViewerGlobals v;
    v.MaxMass = std::numeric_limits<double>::quiet_NaN();
    v.IdMassTolerance = std::numeric_limits<double>::infinity();
    v.IdIsotopeThreshold = -std::numeric_limits<double>::infinity();
    v.CorrelateThreshold = std::numeric_limits<float>::quiet_NaN();
    // The filter fields come in the order Active, Type, MinVal, MaxVal, Element1, Element2. MinVal
    // is NaN and MaxVal is 5, so only MinVal is written as 0.
    v.IdFilters.push_back({true, 0, std::numeric_limits<double>::quiet_NaN(), 5, 0, 0});
    IniFileUnit ini(path);
    ASSERT_TRUE(ini.Write(v, h)) << ini.error();
    const std::string text = readFile();
    for (const char *key : {"MaxMass=0\r\n", "IdMassTolerance=0\r\n", "IdIsotopeThreshold=0\r\n",
                            "CorrelateThreshold=0\r\n", "IdFilter1MinVal=0\r\n", "IdFilter1MaxVal=5\r\n"})
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
    // No value may be spelled out as NaN or infinity; the checks look for the lowercase spellings.
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST_F(IniTest, RoundTripKeepsUnknownKeysAndClosedWindowGeometry)
{
    // The file has LF line endings and holds a comment, an unknown section and an unknown MainForm
    // key. It also has a closed ImageDisplay with a position, and an open KvsRemoteControl with
    // state 2 and width 500 but no height.
    writeFile("; written by hand\n[Extra]\nFoo=bar\n\n[MainForm]\nOldKey=7\nPosX=10\n\n"
              "[ImageDisplay]\nOpen=0\nPosX=77\n[KvsRemoteControl]\nOpen=1\nWindowState=2\nWidth=500\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit ini(path);
    ini.Read(v, h);
    ASSERT_TRUE(h.isWindowOpen(SettingsWindow::KvsRemoteControl));
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].WindowState, 2);
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].Width, 500);
    // A key missing from a window's section keeps that window's default, here a height of 157.
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].Height, 157);

    // 0.1 + 0.2 is 0.30000000000000004 as a double; written with 15 significant digits it becomes
    // 0.3, and 1/3 becomes fifteen 3s.
    v.MaxMass = 0.1 + 0.2;
    v.IdMassTolerance = 1.0 / 3.0;
    v.CorrelateThreshold = 0.25f;
    // A newline inside a value must not start a new line in the file; otherwise 'injected=1' would
    // read back as a key.
    v.MeritFunction = "A*R\ninjected=1";
    v.IdFilters.push_back({true, 2, 1.5, 3.25, 5, 7});
    v.RequiredDataSources.push_back({"/Src/One", 3});
    h.main = {0, 11, 12, 1000, 700};
    ASSERT_TRUE(ini.Write(v, h));

    const std::string text = readFile();
    // rfind at position 0 tests for a prefix: the comment and the unknown section stay first, now
    // ending in CRLF.
    EXPECT_EQ(text.rfind("; written by hand\r\n[Extra]\r\nFoo=bar\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("OldKey=7\r\n"), std::string::npos);
    EXPECT_NE(text.find("[ImageDisplay]\r\nOpen=0\r\nPosX=77\r\n"), std::string::npos);
    EXPECT_NE(text.find("MaxMass=0.3\r\n"), std::string::npos) << "15 significant digits";
    EXPECT_NE(text.find("IdMassTolerance=0.333333333333333\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\r\ninjected=1"), std::string::npos) << "a value cannot add keys";
    // The first LF is the byte right after the first CR, so the LF lines were rewritten as CRLF.
    EXPECT_EQ(text.find('\n', 0), text.find("\r\n", 0) + 1);

    TViewerGlobals back;
    Holder h2;
    // Reading the written file back restores every value set above, and the remote control window
    // opens again.
    IniFileUnit(path).Read(back, h2);
    EXPECT_EQ(h2.main.PosX, 11);
    EXPECT_EQ(h2.main.Width, 1000);
    EXPECT_DOUBLE_EQ(back.MaxMass, 0.3);
    EXPECT_FLOAT_EQ(back.CorrelateThreshold, 0.25f);
    ASSERT_EQ(back.IdFilters.size(), 1u);
    EXPECT_TRUE(back.IdFilters[0].Active);
    EXPECT_EQ(back.IdFilters[0].Type, 2);
    EXPECT_DOUBLE_EQ(back.IdFilters[0].MaxVal, 3.25);
    EXPECT_EQ(back.IdFilters[0].Element2, 7);
    ASSERT_EQ(back.RequiredDataSources.size(), 1u);
    EXPECT_EQ(back.RequiredDataSources[0].NbrElements, 3);
    EXPECT_TRUE(h2.isWindowOpen(SettingsWindow::KvsRemoteControl));
}

TEST_F(IniTest, FreshFileUsesWriteOrder)
{
    // With no file on disk, sections and keys come out in the writer's own order. Only the
    // spectrum display is open, at 1, 2, 3, 4.
    TViewerGlobals v;
    Holder h;
    h.openWindow(SettingsWindow::Spectrum);
    h.setWindowGeometry(SettingsWindow::Spectrum, 1, 2, 3, 4);
    IniFileUnit ini(path);
    ASSERT_TRUE(ini.Write(v, h));
    const std::string text = readFile();
    const char *order[] = {"[MainForm]\r\nPosX=",
                           "LinkBufWrite=0",
                           "ViewerOnly=0",
                           "PeakType=0",
                           "CloseRecorderOnExit=0",
                           "CurrentPeak=0",
                           "MaxUpdateFrequency=0",
                           "AutoAttach=0",
                           "DateTimeAxis=0",
                           "[SpectrumDisplay]\r\nOpen=1\r\nWindowState=0\r\nPosX=1\r\n",
                           "[SegmentDisplay]\r\nOpen=0\r\nPeakType=0\r\n",
                           "[BufDisplay]",
                           "[VoltageOptimizer]",
                           "[PeakFitParameters]",
                           "[MassScale]",
                           "[IdForm]",
                           "[Encoded IMS]",
                           "[Required data sources]\r\nRequiredDataSourceCount=0\r\n"};
    // Key fragments move the search start, so keys must appear in list order. Fragments that begin
    // with a section header only need to appear after the last matched key, and they do not move
    // the start.
    size_t at = 0;
    for (const char *o : order) {
        size_t p = text.find(o, at);
        ASSERT_NE(p, std::string::npos) << o << "\n" << text;
        if (o[0] != '[')
            at = p;
    }
}

TEST_F(IniTest, NumbersIgnoreTheLocale)
{
    // Under the comma-decimal twin of this test the process locale really uses ",".
    if (const char *lc = std::getenv("LC_ALL"); lc && std::string(lc).rfind("de_DE", 0) == 0) {
        // main takes the locale from the environment, so this assertion shows the comma locale
        // really took effect.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    TViewerGlobals v;
    v.MaxMass = 1234.5;
    Holder h;
    IniFileUnit ini(path);
    ASSERT_TRUE(ini.Write(v, h));
    // Both the written text and the value read back use a point, whatever the locale.
    EXPECT_NE(readFile().find("MaxMass=1234.5\r\n"), std::string::npos);
    TViewerGlobals back;
    IniFileUnit(path).Read(back, h);
    EXPECT_DOUBLE_EQ(back.MaxMass, 1234.5);
}

TEST_F(IniTest, SettingsLocationAndNistCheck)
{
    ::setenv("CORVIX_CONFIG_DIR", dir.c_str(), 1);
    // CORVIX_CONFIG_DIR takes precedence: the settings file lands in it even though the executable
    // folder does not exist.
    EXPECT_EQ(settingsFilePath("/nonexistent"), path);
    ::unsetenv("CORVIX_CONFIG_DIR");
    // Without it, a writable executable folder holds the file directly.
    EXPECT_EQ(settingsFilePath(dir.string()), path) << "writable executable folder";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // When the executable folder is missing, the file goes to XDG_CONFIG_HOME in a CorvixViewer
    // subfolder.
    EXPECT_EQ(settingsFilePath("/nonexistent/bin"), (dir / "CorvixViewer" / "CorvixViewer.ini").string());
    ::unsetenv("XDG_CONFIG_HOME");

    ::setenv("WINEPREFIX", dir.c_str(), 1);
    // nistPath32 reads path32 from the [nistms] section of drive_c/windows/win.ini under
    // WINEPREFIX, and is empty while that file is missing.
    EXPECT_EQ(nistPath32(), "");
    fs::create_directories(dir / "drive_c" / "windows");
    std::ofstream(dir / "drive_c" / "windows" / "win.ini") << "[nistms]\r\npath32=C:\\NIST\\MSSEARCH\\\r\n";
    EXPECT_EQ(nistPath32(), "C:\\NIST\\MSSEARCH\\");
    ::setenv("HOME", dir.c_str(), 1);
    TViewerGlobals v;
    Holder h;
    // Once the NIST path is found, Read marks NIST as available.
    IniFileUnit(path).Read(v, h);
    EXPECT_TRUE(v.NistAvailable);
    ::unsetenv("WINEPREFIX");
}

TEST_F(IniTest, SaveFitsTheFileSituation)
{
    // Root ignores permission bits, so cases that depend on them are skipped when the test runs as
    // root.
    const bool root = ::geteuid() == 0;
    const std::string original = "[Extra]\r\nFoo=bar\r\n[PeakFitParameters]\r\nFitRangeLo=5\r\n";
    // Writes the text, then sets exactly the given mode, removing any bit not named.
    const auto put = [](const fs::path &file, const std::string &text, fs::perms mode) {
        std::ofstream(file, std::ios::binary) << text;
        fs::permissions(file, mode);
    };
    // Read and search rights for everyone but no write right: no entry can be created or renamed
    // in the folder, while a writable file inside can still be changed.
    const auto readOnlyFolder = [](const fs::path &folder) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    };
    constexpr auto rw = fs::perms::owner_read | fs::perms::owner_write;
    struct Case
    {
        const char *name;
        // Sets up the settings path inside its own folder; returns the file that holds the
        // settings (the link target for links), or nothing when there is no file.
        std::function<fs::path(const fs::path &folder, const fs::path &settings)> prepare;
        // Whether settingsSaveProblem reports no problem and Write succeeds.
        bool saved;
        const char *problem; // in the status text and the error when the save is refused
        bool inPlace;        // the same file is overwritten instead of replaced
        // The case relies on permission bits and is skipped for root.
        bool needsPermissions = false;
    };
    const Case cases[] = {
        {"file in a writable folder",
         [&](const fs::path &, const fs::path &s) {
             put(s, original, rw);
             return s;
         },
         true, "", false},
        {"writable file in a read-only folder",
         [&](const fs::path &f, const fs::path &s) {
             put(s, original, rw);
             readOnlyFolder(f);
             return s;
         },
         true, "", true},
        {"read-only file",
         [&](const fs::path &, const fs::path &s) {
             put(s, original, fs::perms::owner_read | fs::perms::group_read);
             return s;
         },
         false, "is read-only", false},
        {"file without read permission",
         [&](const fs::path &, const fs::path &s) {
             put(s, original, fs::perms::owner_write);
             return s;
         },
         false, "could not be read", false, true},
        {"folder in the file's place",
         [&](const fs::path &, const fs::path &s) {
             fs::create_directory(s);
             return fs::path();
         },
         false, "could not be read (not a regular file)", false},
        {"pipe in the file's place",
         [&](const fs::path &, const fs::path &s) {
             // Opening a named pipe for reading blocks until a writer appears, so it must be
             // refused as not a regular file.
             EXPECT_EQ(::mkfifo(s.c_str(), 0600), 0);
             return fs::path();
         },
         false, "could not be read (not a regular file)", false},
        {"link to a device without end",
         [&](const fs::path &, const fs::path &s) {
             // /dev/zero never ends, so reading it through the link would not stop on its own.
             fs::create_symlink("/dev/zero", s);
             return fs::path();
         },
         false, "could not be read (not a regular file)", false},
        {"file far larger than settings ever are",
         [&](const fs::path &, const fs::path &s) {
             std::string text = original;
             // Appends comment lines of 1000 characters until the text passes kMaxFileSize.
             while (text.size() <= size_t(IniDocument::kMaxFileSize))
                 text += "; " + std::string(1000, 'x') + "\r\n";
             put(s, text, rw);
             return s;
         },
         false, "could not be read (larger than 4 MB)", false},
        {"file that is not text",
         [&](const fs::path &, const fs::path &s) {
             // A NUL byte and control characters mark the content as not text.
             put(s, std::string("[MainForm]\r\nPosX=1") + '\0' + "\x01\x02", rw);
             return s;
         },
         false, "could not be read (not a text file)", false},
        {"link to a file in another folder",
         [&](const fs::path &f, const fs::path &s) {
             fs::create_directory(f / "real");
             put(f / "real" / "settings.ini", original, rw);
             // A relative link target resolves against the link's own folder, here the case
             // folder.
             fs::create_symlink("real/settings.ini", s);
             return f / "real" / "settings.ini";
         },
         true, "", false},
        {"link to a writable file in a read-only folder",
         [&](const fs::path &f, const fs::path &s) {
             fs::create_directory(f / "real");
             put(f / "real" / "settings.ini", original, rw);
             // Only the target's folder is read-only, so the file can be changed but not replaced,
             // and the write happens in place.
             readOnlyFolder(f / "real");
             fs::create_symlink(f / "real" / "settings.ini", s);
             return f / "real" / "settings.ini";
         },
         true, "", true},
        {"no file in a read-only folder",
         [&](const fs::path &f, const fs::path &) {
             // No file exists and none can be created in the folder.
             readOnlyFolder(f);
             return fs::path();
         },
         false, "cannot be written", false},
        {"no file and no folder yet",
         [&](const fs::path &f, const fs::path &) {
             // Removes the still-empty case folder, so Write must create both the folder and the
             // file.
             fs::remove(f);
             return fs::path();
         },
         true, "", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && root)
            continue; // root reads every file whatever its permission bits
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path settings = folder / "CorvixViewer.ini";
        const fs::path file = c.prepare(folder, settings);
        // Temporary files would appear beside the file that holds the settings, which for a link
        // is the target's folder.
        const fs::path container = file.empty() ? folder : file.parent_path();
        std::error_code ec;
        // Counting entries before and after shows whether anything was left behind.
        const auto entries = [&] {
            return std::distance(fs::directory_iterator(container, ec), fs::directory_iterator());
        };
        const auto entriesBefore = entries();
        // What the file holds and how it is, read past its permissions.
        const auto snapshot = [](const fs::path &f, struct stat &st) {
            EXPECT_EQ(::stat(f.c_str(), &st), 0);
            fs::permissions(f, fs::perms::owner_read, fs::perm_options::add);
            std::string text = readFrom(f);
            fs::permissions(f, fs::perms(st.st_mode & 07777));
            return text;
        };
        struct stat before = {};
        const std::string textBefore = file.empty() ? std::string() : snapshot(file, before);
        // symlink_status looks at the path itself, so a link is seen as a link and not as its
        // target.
        const fs::file_type kindBefore = fs::symlink_status(settings, ec).type();

        // For saved cases the expected problem is the empty string, which find matches at 0 in any
        // text.
        const std::string problem = settingsSaveProblem(settings.string());
        EXPECT_EQ(problem.empty(), c.saved) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;

        TViewerGlobals v;
        Holder h;
        IniFileUnit ini(settings.string());
        ini.Read(v, h);
        // What cannot be read gives the defaults.
        const bool readable =
            !file.empty() && std::string(c.problem).find("could not be read") == std::string::npos;
        EXPECT_EQ(v.FitRangeLo, readable ? 5 : 12);
        v.FitRangeLo = 77;
        // Write must succeed exactly when the save was predicted to succeed, and its error must
        // contain the same problem text.
        EXPECT_EQ(ini.Write(v, h), c.saved) << ini.error();
        EXPECT_NE(ini.error().find(c.problem), std::string::npos) << ini.error();

        // Links stay links; folders, pipes and devices stay as they are; a file appears only
        // where there was none and the save went through.
        const fs::file_type kindAfter = fs::symlink_status(settings, ec).type();
        if (kindBefore == fs::file_type::not_found)
            EXPECT_EQ(kindAfter, c.saved ? fs::file_type::regular : fs::file_type::not_found);
        else
            EXPECT_EQ(kindAfter, kindBefore);
        if (file.empty()) {
            // A new file only when saved; a folder in the file's place stays a folder.
            EXPECT_EQ(fs::is_regular_file(settings, ec), c.saved);
            if (c.saved) {
                EXPECT_NE(readFrom(settings).find("FitRangeLo=77\r\n"), std::string::npos);
            }
        } else {
            struct stat now = {};
            const std::string after = snapshot(file, now);
            if (c.saved) {
                EXPECT_NE(after.find("FitRangeLo=77\r\n"), std::string::npos) << after;
                EXPECT_NE(after.find("[Extra]\r\nFoo=bar\r\n"), std::string::npos) << after;
                // The same inode means the file was overwritten in place, and a new inode means it
                // was replaced. Only the read-only folders force in-place writing, and the mode
                // bits stay the same either way.
                EXPECT_EQ(now.st_ino == before.st_ino, c.inPlace);
                EXPECT_EQ(now.st_mode, before.st_mode) << "permissions kept";
            } else {
                // A refused save leaves content, inode and mode untouched.
                EXPECT_EQ(after, textBefore);
                EXPECT_EQ(now.st_ino, before.st_ino);
                EXPECT_EQ(now.st_mode, before.st_mode);
            }
        }
        // No temporary file stays behind.
        EXPECT_EQ(entries(), entriesBefore + (c.saved && file.empty() ? 1 : 0));
    }
}

TEST_F(IniTest, LinksStayLinks)
{
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "settings.ini") << "[MainForm]\r\nPosX=3\r\n";
    fs::remove(path);
    // A relative link takes the place of the settings file, and Read follows it to PosX 3.
    fs::create_symlink("real/settings.ini", path);
    TViewerGlobals v;
    Holder h;
    IniFileUnit ini(path);
    ini.Read(v, h);
    EXPECT_EQ(h.main.PosX, 3);
    h.main.PosX = 44;
    ASSERT_TRUE(ini.Write(v, h)) << ini.error();
    // The path is still a link, and the change went to its target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_NE(readFrom(dir / "real" / "settings.ini").find("PosX=44\r\n"), std::string::npos);
}

TEST_F(IniTest, ByteOrderMarkIsSkippedAndKept)
{
    // The UTF-8 byte order mark must not become part of the first section name; otherwise PosX and
    // CurrentPeak would not be found.
    writeFile("\xEF\xBB\xBF[MainForm]\r\nPosX=5\r\nCurrentPeak=3\r\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit ini(path);
    ini.Read(v, h);
    EXPECT_EQ(h.main.PosX, 5);
    EXPECT_EQ(v.CurrentPeak, 3);
    ASSERT_TRUE(ini.Write(v, h));
    const std::string text = readFile();
    // The written file starts with the same mark, followed by the original section.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF[MainForm]\r\nPosX=5\r\n", 0), 0u) << text;
    // Searching from offset 4, past the mark and the first byte of the section, finds no second
    // MainForm section.
    EXPECT_EQ(text.find("[MainForm]", 4), std::string::npos) << "one section, not a second one";
}

TEST_F(IniTest, WindowsThisBuildLacksKeepTheirState)
{
    writeFile("[MainForm]\r\nLinkBufWrite=1\r\n[SpectrumDisplay]\r\nOpen=1\r\nPosX=9\r\n"
              "[BufDisplay]\r\nOpen=1\r\n[ImageDisplay]\r\nOpen=1\r\nWindowState=2\r\nPosX=77\r\n"
              "[KvsRemoteControl]\r\nOpen=1\r\nWidth=500\r\n");
    TViewerGlobals v;
    Holder h;
    // Read must not open the windows this build lacks. Write must then leave their sections as the
    // file had them: Open=1 with their state and position.
    h.notBuilt = {SettingsWindow::Buf, SettingsWindow::Image, SettingsWindow::KvsRemoteControl};
    IniFileUnit ini(path);
    ini.Read(v, h);
    EXPECT_TRUE(h.isWindowOpen(SettingsWindow::Spectrum));
    EXPECT_FALSE(h.isWindowOpen(SettingsWindow::Image));
    h.open.erase(SettingsWindow::Spectrum); // the user closed it
    ASSERT_TRUE(ini.Write(v, h));
    const std::string text = readFile();
    // A built window that was closed gets Open=0 but keeps the position it had in the file.
    EXPECT_NE(text.find("[SpectrumDisplay]\r\nOpen=0\r\nPosX=9\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ImageDisplay]\r\nOpen=1\r\nWindowState=2\r\nPosX=77\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[KvsRemoteControl]\r\nOpen=1\r\nWidth=500\r\n"), std::string::npos) << text;
    // Linked bufs and writes close the buf display whatever the build.
    EXPECT_NE(text.find("[BufDisplay]\r\nOpen=0\r\n"), std::string::npos) << text;
}

TEST_F(IniTest, RecentFilesRoundTripInTheirOwnSection)
{
    // Stored list: a duplicate and an empty slot are dropped; keys past ten and unknown keys of the
    // section, and unknown sections, survive the save untouched.
    writeFile("[RecentFiles]\r\nFile1=/data/b.h5\r\nFile2=\r\nFile3=/data/a.h5\r\nFile4=/data/b.h5\r\n"
              "File11=/data/old.h5\r\nPinned=yes\r\n[Other]\r\nKey=v\r\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit(path).Read(v, h);
    // Slots are read in order, so b.h5 keeps its place from File1 and a.h5 comes second.
    EXPECT_EQ(v.RecentFiles, (std::vector<std::string>{"/data/b.h5", "/data/a.h5"}));

    v.RecentFiles = {"/data/c.h5", "/data/b.h5"};
    ASSERT_TRUE(IniFileUnit(path).Write(v, h));
    // IniDocument::parse reads the saved text directly, so each slot can be checked by key.
    const auto doc = IniDocument::parse(readFile());
    EXPECT_EQ(doc.value("RecentFiles", "File1"), "/data/c.h5");
    EXPECT_EQ(doc.value("RecentFiles", "File2"), "/data/b.h5");
    // The slot a.h5 had is cleared, so it does not come back at the next start.
    EXPECT_EQ(doc.value("RecentFiles", "File3"), "");
    // Slots after the list, up to File10, are written empty.
    EXPECT_EQ(doc.value("RecentFiles", "File10"), "");
    EXPECT_EQ(doc.value("RecentFiles", "File11"), "/data/old.h5");
    EXPECT_EQ(doc.value("RecentFiles", "Pinned"), "yes");
    EXPECT_EQ(doc.value("Other", "Key"), "v");

    TViewerGlobals again;
    IniFileUnit(path).Read(again, h);
    // Reading the saved file gives back exactly the list that was written.
    EXPECT_EQ(again.RecentFiles, v.RecentFiles);
}
