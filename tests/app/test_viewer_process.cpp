// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-viewer as a process: started with a settings file and a data-file argument, ended by a
// termination signal, it writes its settings and exits with code 0.
#include "ini_document.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using corvix::IniDocument;

namespace {

// Each test gets its own folder holding screen.json and CorvixViewer.ini. The viewer is pointed at
// that folder through CORVIX_CONFIG_DIR.
class ViewerProcess : public ::testing::Test
{
  protected:
    fs::path dir;
    std::string stderrText;

    void SetUp() override
    {
        // The process id and test name keep runs and tests from sharing a folder. remove_all
        // clears leftovers first.
        dir = fs::temp_directory_path() / ("corvix-viewer-proc-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A desktop-sized screen, so stored geometry that fits a desktop is kept as it is.
        std::ofstream(screenConfig())
            << R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080}]})";
    }
    fs::path screenConfig() const { return dir / "screen.json"; }
    void TearDown() override { fs::remove_all(dir); }

    std::string settingsPath() const { return (dir / "CorvixViewer.ini").string(); }
    void writeSettings(const std::string &text) const
    {
        std::ofstream(settingsPath(), std::ios::binary) << text;
    }
    std::string readSettings() const
    {
        std::ifstream f(settingsPath(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Starts the viewer, waits until its standard error shows `mark`, sends `signal` and returns
    // the exit code (-1 when it did not end normally).
    int runUntil(const char *mark, int signal, const QStringList &args,
                 const std::vector<std::pair<QString, QString>> &extraEnv = {})
    {
        // runUntil starts a fresh QProcess per call. Its fixed environment is set after extraEnv,
        // so extraEnv cannot override those four variables.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : extraEnv)
            env.insert(name, value);
        env.insert("CORVIX_CONFIG_DIR", QString::fromStdString(dir.string()));
        // The session name includes this test process's id, so concurrent test runs use different
        // sessions.
        env.insert("CORVIX_SESSION", QStringLiteral("viewer-proc-%1").arg(::getpid()));
        env.insert("CORVIX_STARTUP_MARK", "1");
        // The offscreen platform reads its screens from screen.json, so geometry is judged against
        // those sizes without a real display.
        env.insert("QT_QPA_PLATFORM",
                   QString::fromStdString("offscreen:configfile=" + screenConfig().string()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CORVIX_VIEWER_PATH), args);
        // The return codes are -2 when the process never started, -3 when it did not finish within
        // 20 s and was killed, and -1 for an abnormal exit.
        if (!p.waitForStarted(20000))
            return -2;
        QByteArray err;
        // The loop waits up to 300 × 100 ms ≈ 30 s for the mark. Standard error accumulates,
        // because the mark can arrive split across reads. The loop stops early if the process has
        // already ended.
        for (int i = 0; i < 300 && !err.contains(mark); ++i) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
            if (p.state() != QProcess::Running)
                break;
        }
        // Never kill(0, ...): that would hit this test's own process group.
        if (p.state() == QProcess::Running && p.processId() > 0)
            ::kill(pid_t(p.processId()), signal);
        const bool finished = p.waitForFinished(20000);
        // Standard error is read once more after exit, so the messages written during shutdown are
        // in stderrText.
        err += p.readAllStandardError();
        stderrText = err.toStdString();
        if (!finished) {
            p.kill();
            p.waitForFinished();
            return -3;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

} // namespace

TEST_F(ViewerProcess, TerminationSignalsWriteSettingsAndExitCleanly)
{
    // The file exists, so the FILE argument passes the regular-file check. Its text is not data,
    // and the exit code must still be 0.
    const fs::path data = dir / "run.h5";
    std::ofstream(data) << "not yet readable here";
    // The settings are rewritten before each signal, so both runs start from the same text.
    for (int sig : {SIGTERM, SIGINT}) {
        writeSettings(
            "; kept\r\n[MainForm]\r\nPosX=20\r\nPosY=30\r\nWidth=1000\r\nHeight=700\r\nAutoAttach=1\r\n"
            "[PeakFitParameters]\r\nFitRangeLo=33\r\n[MassScale]\r\nMaxMass=1234,5\r\n[Other]\r\nKey=v\r\n"
            "[BufDisplay]\r\nOpen=1\r\nWidth=123\r\n");
        ASSERT_EQ(runUntil("settings read from", sig, {QString::fromStdString(data.string())}), 0)
            << sig << " " << stderrText;
        const std::string text = readSettings();
        auto doc = IniDocument::parse(text);
        EXPECT_EQ(doc.value("MainForm", "PosX"), "20") << sig;
        EXPECT_EQ(doc.value("MainForm", "Width"), "1000");
        EXPECT_EQ(doc.value("MainForm", "Height"), "700");
        EXPECT_EQ(doc.value("MainForm", "AutoAttach"), "1");
        EXPECT_EQ(doc.value("PeakFitParameters", "FitRangeLo"), "33");
        // The value written as "1234,5" with a comma must be stored back with a decimal point.
        EXPECT_EQ(doc.value("MassScale", "MaxMass"), "1234.5");
        // Linked bufs and writes (the default) never open the buf display, so it is stored closed
        // and its geometry stays as it was.
        EXPECT_EQ(doc.value("BufDisplay", "Open"), "0");
        EXPECT_EQ(doc.value("BufDisplay", "Width"), "123");
        EXPECT_EQ(doc.value("Other", "Key"), "v");
        // The leading comment must stay at byte 0.
        EXPECT_EQ(text.rfind("; kept\r\n", 0), 0u);
        // The first "\n" after PosX must directly follow a "\r", so CRLF line ends are kept on
        // rewrite.
        EXPECT_EQ(text.find("\n", text.find("PosX")), text.find("\r\n", text.find("PosX")) + 1);
    }
}

TEST_F(ViewerProcess, ViewerOnlyStoresRecorderCloseOff)
{
    // ViewerOnly=1 must store CloseRecorderOnExit as 0, even though the file had 1.
    writeSettings("[MainForm]\r\nViewerOnly=1\r\nCloseRecorderOnExit=1\r\n");
    ASSERT_EQ(runUntil("settings read from", SIGTERM, {}), 0) << stderrText;
    auto doc = IniDocument::parse(readSettings());
    EXPECT_EQ(doc.value("MainForm", "ViewerOnly"), "1");
    EXPECT_EQ(doc.value("MainForm", "CloseRecorderOnExit"), "0");
}

TEST_F(ViewerProcess, HelpAndVersionNeedNoWindow)
{
    // Without any display a window could not even be tried: the answer must come before.
    struct Case
    {
        QStringList args;
        const char *output;
    };
    // rfind(output, 0) == 0 checks that standard output starts with the expected text.
    const Case cases[] = {{{"--help"}, "usage: corvix-viewer [FILE]\n"},
                          {{"-h"}, "usage: corvix-viewer [FILE]\n"},
                          {{"--version"}, "Corvix Viewer Version 1.2.99   25.10.2016\n"}};
    for (const Case &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // xcb with DISPLAY and WAYLAND_DISPLAY removed makes any window attempt fail. An exit code
        // of 0 therefore shows the answer came before Qt needed a display.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("CORVIX_CONFIG_DIR", QString::fromStdString(dir.string()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CORVIX_VIEWER_PATH), c.args);
        ASSERT_TRUE(p.waitForFinished(20000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.readAllStandardOutput().toStdString().rfind(c.output, 0), 0u) << c.output;
        EXPECT_FALSE(fs::exists(settingsPath())) << "no settings written: the viewer never started";
    }
}

TEST_F(ViewerProcess, ReadOnlySettingsAreKeptAndTheFailureIsReported)
{
    const std::string original = "[MainForm]\r\nPosX=20\r\n[Other]\r\nKey=v\r\n";
    writeSettings(original);
    // Read access alone, so the viewer can read the settings but must not change them.
    fs::permissions(settingsPath(), fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(runUntil("settings read from", SIGTERM, {}), 0) << stderrText;
    EXPECT_NE(stderrText.find("corvix-viewer: settings not saved: " + settingsPath() + " is read-only\n"),
              std::string::npos)
        << stderrText;
    // The file must remain byte for byte as it was written.
    EXPECT_EQ(readSettings(), original);
}

TEST_F(ViewerProcess, HostileSettingsGiveDefaultsAndStayAsTheyAre)
{
    struct Case
    {
        const char *name;
        std::function<void(const fs::path &)> prepare;
        const char *report; // told once on standard error; empty when the settings are saved
    };
    // A FIFO and a link to /dev/zero both get the not-regular report. The big file is 5000 lines
    // of 1004 bytes, about 5,020,000 bytes, which is over the 4 MB limit.
    const Case cases[] = {
        {"folder", [](const fs::path &s) { fs::create_directory(s); },
         "could not be read (not a regular file)"},
        {"pipe", [](const fs::path &s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); },
         "could not be read (not a regular file)"},
        {"link to a device without end", [](const fs::path &s) { fs::create_symlink("/dev/zero", s); },
         "could not be read (not a regular file)"},
        {"file past the size limit",
         [](const fs::path &s) {
             std::ofstream f(s, std::ios::binary);
             f << "[MainForm]\r\nWidth=1000\r\n";
             for (int i = 0; i < 5000; ++i)
                 f << "; " << std::string(1000, 'x') << "\r\n";
         },
         "could not be read (larger than 4 MB)"},
        {"geometry no screen holds",
         [](const fs::path &s) {
             // The positions are the int minimum and maximum. This case is the one that gets
             // saved, and the stored geometry must be pulled inside the 1920x1080 screen.
             std::ofstream(s, std::ios::binary) << "[MainForm]\r\nPosX=-2147483648\r\nPosY=2147483647\r\n"
                                                   "Width=16777215\r\nHeight=4000000\r\n[Other]\r\nKey=v\r\n";
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path settings = settingsPath();
        fs::remove_all(settings);
        c.prepare(settings);
        std::error_code ec;
        // The kind and size are taken before the run. Afterwards the path must still be a folder,
        // FIFO, link or file, and a regular file must keep its size.
        const fs::file_type kind = fs::symlink_status(settings, ec).type();
        const auto size = fs::is_regular_file(settings, ec) ? fs::file_size(settings, ec) : 0;
        ASSERT_EQ(runUntil("settings read from", SIGTERM, {}), 0) << stderrText;
        EXPECT_EQ(fs::symlink_status(settings, ec).type(), kind);
        const std::string report = c.report;
        if (!report.empty()) {
            const size_t at = stderrText.find(report);
            EXPECT_NE(at, std::string::npos) << stderrText;
            // A second search from just past the first hit must find nothing, so the report is
            // given only once.
            EXPECT_EQ(stderrText.find(report, at + 1), std::string::npos) << "told once: " << stderrText;
            if (kind == fs::file_type::regular) {
                EXPECT_EQ(fs::file_size(settings, ec), size) << "not written back";
            }
            // Reported cases are not parsed, since their settings were not written.
            continue;
        }
        auto doc = IniDocument::parse(readSettings());
        EXPECT_EQ(doc.value("Other", "Key"), "v");
        for (const char *key : {"PosX", "PosY"}) {
            // A missing key defaults to -1, which fails the check against 0.
            const int value = std::stoi(doc.value("MainForm", key).value_or("-1"));
            EXPECT_GE(value, 0) << key;
            EXPECT_LT(value, 1080) << key;
        }
        EXPECT_LE(std::stoi(doc.value("MainForm", "Width").value_or("0")), 1920);
        EXPECT_LE(std::stoi(doc.value("MainForm", "Height").value_or("0")), 1080);
    }
}

TEST_F(ViewerProcess, EarlySignalKeepsTheUsersSettings)
{
    // Sent as soon as the window shows, usually before the first tick read the file.
    writeSettings("[PeakFitParameters]\r\nFitRangeLo=33\r\n[IdForm]\r\nIdCharge=2\r\n");
    // "first paint" comes earlier than "settings read from", so the signal can arrive before the
    // settings are read. The user's values must still survive.
    ASSERT_EQ(runUntil("first paint", SIGTERM, {}), 0) << stderrText;
    auto doc = IniDocument::parse(readSettings());
    EXPECT_EQ(doc.value("PeakFitParameters", "FitRangeLo"), "33");
    EXPECT_EQ(doc.value("IdForm", "IdCharge"), "2");
}

#ifdef CORVIX_MKDATA_PATH
TEST_F(ViewerProcess, OpensGeneratedFileAndEndsCleanly)
{
    const std::string data = (dir / "generated.h5").string();
    QProcess mk;
    // The generated file has 2000 samples, 2 segments, 3 bufs and 2 writes. It takes up to 60 s
    // and must exit 0 before the viewer starts.
    mk.start(QStringLiteral(CORVIX_MKDATA_PATH), {"--out", QString::fromStdString(data), "--samples", "2000",
                                                  "--segments", "2", "--bufs", "3", "--writes", "2"});
    ASSERT_TRUE(mk.waitForFinished(60000));
    ASSERT_EQ(mk.exitCode(), 0);
    writeSettings("[MainForm]\r\nCurrentPeak=1\r\n");
    // Let the first tick open the file before the signal arrives.
    ASSERT_EQ(runUntil("settings read from", SIGTERM, {QString::fromStdString(data)}), 0) << stderrText;
    // Opening the file must not produce an exception message on standard error.
    EXPECT_EQ(stderrText.find("Exception caught"), std::string::npos) << stderrText;
    auto doc = IniDocument::parse(readSettings());
    EXPECT_EQ(doc.value("MainForm", "CurrentPeak"), "1");
    // Opened, not just named: an opened file is what enters the recent-files list.
    EXPECT_EQ(doc.value("RecentFiles", "File1"), data);
}
#endif

TEST_F(ViewerProcess, MissingFileIsToldOnStandardErrorOnly)
{
    const std::string missing = (dir / "gone.h5").string();
    // A missing FILE is reported on standard error, the viewer still exits 0, and nothing enters
    // the recent-files list.
    ASSERT_EQ(runUntil("settings read from", SIGTERM, {QString::fromStdString(missing)}), 0) << stderrText;
    EXPECT_NE(stderrText.find("corvix-viewer: " + missing + ": no such file\n"), std::string::npos)
        << stderrText;
    auto doc = IniDocument::parse(readSettings());
    EXPECT_EQ(doc.value("RecentFiles", "File1").value_or(""), "");
}

TEST_F(ViewerProcess, BadArgumentsEndBeforeAnyWindow)
{
    struct Case
    {
        QStringList args;
        const char *message;
    };
    // Bad arguments must end with exit code 2, the message and a "Try" line. No settings file may
    // exist afterwards.
    const Case cases[] = {
        {{"--frobnicate"}, "corvix-viewer: Unknown option 'frobnicate'.\nTry 'corvix-viewer --help'.\n"},
        {{"a.h5", "b.h5"},
         "corvix-viewer: only one FILE can be opened, 2 were given\nTry 'corvix-viewer --help'.\n"},
    };
    for (const Case &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVIX_CONFIG_DIR", QString::fromStdString(dir.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CORVIX_VIEWER_PATH), c.args);
        ASSERT_TRUE(p.waitForFinished(20000)) << c.message;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 2);
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(settingsPath())) << "no settings written: the viewer never started";
    }
}

TEST_F(ViewerProcess, DesktopGeometryFitsAScaledSmallScreen)
{
    // A layout saved on a large desktop, opened at 150 % on a 1600x1000 screen: 1067x667 logical
    // pixels are left, and the window stays wholly on them.
    std::ofstream(screenConfig())
        << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1600, "height": 1000}]})";
    // At scale 1.5, 1600/1.5 ≈ 1067 and 1000/1.5 ≈ 667 logical pixels are left. The stored
    // 300+1200 = 1500 does not fit, so the window must be moved or shrunk.
    writeSettings("[MainForm]\r\nPosX=300\r\nPosY=200\r\nWidth=1200\r\nHeight=900\r\n");
    ASSERT_EQ(runUntil("settings read from", SIGTERM, {}, {{"QT_SCALE_FACTOR", "1.5"}}), 0) << stderrText;
    auto doc = IniDocument::parse(readSettings());
    const int x = std::stoi(doc.value("MainForm", "PosX").value_or("-1"));
    const int y = std::stoi(doc.value("MainForm", "PosY").value_or("-1"));
    const int w = std::stoi(doc.value("MainForm", "Width").value_or("0"));
    const int h = std::stoi(doc.value("MainForm", "Height").value_or("0"));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1067) << x << "+" << w;
    EXPECT_LE(y + h, 667) << y << "+" << h;
    // Shrinking must stop at 694, which still fits within 1067.
    EXPECT_GE(w, 694); // the window's minimum still fits
}
