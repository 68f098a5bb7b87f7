// SPDX-License-Identifier: GPL-3.0-or-later
#include "ini_file_unit.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Records what the settings file asks of the windows.
class Holder : public WindowSettingsHost
{
  public:
    WindowGeometry main{0, 1, 2, 3, 4};
    std::map<SettingsWindow, WindowGeometry> open;
    std::vector<SettingsWindow> openOrder;

    void setMainGeometry(int x, int y, int w, int h) override { main = {0, x, y, w, h}; }
    WindowGeometry mainGeometry() const override { return main; }
    void openWindow(SettingsWindow w) override
    {
        open[w] = {};
        openOrder.push_back(w);
    }
    bool isWindowOpen(SettingsWindow w) const override { return open.count(w) != 0; }
    void setWindowState(SettingsWindow w, int s) override { open[w].WindowState = s; }
    void setWindowGeometry(SettingsWindow w, int x, int y, int wd, int h) override
    {
        int s = open[w].WindowState;
        open[w] = {s, x, y, wd, h};
    }
    WindowGeometry windowGeometry(SettingsWindow w) const override { return open.at(w); }
};

class IniTest : public ::testing::Test
{
  protected:
    fs::path dir;
    std::string path;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("corvix-ini-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "CorvixViewer.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeFile(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    std::string readFile()
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace

TEST_F(IniTest, MissingFileGivesDefaults)
{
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
    EXPECT_EQ(h.open[SettingsWindow::Spectrum].Width, 888);
    EXPECT_EQ(h.open[SettingsWindow::Write].PosX, 444);
}

TEST_F(IniTest, EdgeCasesOfReading)
{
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
    writeFile("[IdForm]\nIdFilterCount=2000000000\n[Required data sources]\nRequiredDataSourceCount=-5\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit(path).Read(v, h);
    EXPECT_EQ(v.IdFilters.size(), size_t(kMaxSettingsListCount));
    EXPECT_TRUE(v.RequiredDataSources.empty());
}

TEST_F(IniTest, RoundTripKeepsUnknownKeysAndClosedWindowGeometry)
{
    writeFile("; written by hand\n[Extra]\nFoo=bar\n\n[MainForm]\nOldKey=7\nPosX=10\n\n"
              "[ImageDisplay]\nOpen=0\nPosX=77\n[KvsRemoteControl]\nOpen=1\nWindowState=2\nWidth=500\n");
    TViewerGlobals v;
    Holder h;
    IniFileUnit ini(path);
    ini.Read(v, h);
    ASSERT_TRUE(h.isWindowOpen(SettingsWindow::KvsRemoteControl));
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].WindowState, 2);
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].Width, 500);
    EXPECT_EQ(h.open[SettingsWindow::KvsRemoteControl].Height, 157);

    v.MaxMass = 0.1 + 0.2;
    v.IdMassTolerance = 1.0 / 3.0;
    v.CorrelateThreshold = 0.25f;
    v.MeritFunction = "A*R\ninjected=1";
    v.IdFilters.push_back({true, 2, 1.5, 3.25, 5, 7});
    v.RequiredDataSources.push_back({"/Src/One", 3});
    h.main = {0, 11, 12, 1000, 700};
    ASSERT_TRUE(ini.Write(v, h));

    const std::string text = readFile();
    EXPECT_EQ(text.rfind("; written by hand\r\n[Extra]\r\nFoo=bar\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("OldKey=7\r\n"), std::string::npos);
    EXPECT_NE(text.find("[ImageDisplay]\r\nOpen=0\r\nPosX=77\r\n"), std::string::npos);
    EXPECT_NE(text.find("MaxMass=0.3\r\n"), std::string::npos) << "15 significant digits";
    EXPECT_NE(text.find("IdMassTolerance=0.333333333333333\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\r\ninjected=1"), std::string::npos) << "a value cannot add keys";
    EXPECT_EQ(text.find('\n', 0), text.find("\r\n", 0) + 1);

    TViewerGlobals back;
    Holder h2;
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
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    TViewerGlobals v;
    v.MaxMass = 1234.5;
    Holder h;
    IniFileUnit ini(path);
    ASSERT_TRUE(ini.Write(v, h));
    EXPECT_NE(readFile().find("MaxMass=1234.5\r\n"), std::string::npos);
    TViewerGlobals back;
    IniFileUnit(path).Read(back, h);
    EXPECT_DOUBLE_EQ(back.MaxMass, 1234.5);
}

TEST_F(IniTest, SettingsLocationAndNistCheck)
{
    ::setenv("CORVIX_CONFIG_DIR", dir.c_str(), 1);
    EXPECT_EQ(settingsFilePath("/nonexistent"), path);
    ::unsetenv("CORVIX_CONFIG_DIR");
    EXPECT_EQ(settingsFilePath(dir.string()), path) << "writable executable folder";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(settingsFilePath("/nonexistent/bin"), (dir / "CorvixViewer" / "CorvixViewer.ini").string());
    ::unsetenv("XDG_CONFIG_HOME");

    ::setenv("WINEPREFIX", dir.c_str(), 1);
    EXPECT_EQ(nistPath32(), "");
    fs::create_directories(dir / "drive_c" / "windows");
    std::ofstream(dir / "drive_c" / "windows" / "win.ini") << "[nistms]\r\npath32=C:\\NIST\\MSSEARCH\\\r\n";
    EXPECT_EQ(nistPath32(), "C:\\NIST\\MSSEARCH\\");
    ::setenv("HOME", dir.c_str(), 1);
    TViewerGlobals v;
    Holder h;
    IniFileUnit(path).Read(v, h);
    EXPECT_TRUE(v.NistAvailable);
    ::unsetenv("WINEPREFIX");
}
