// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the viewer reads it at start-up and rewrites it at exit, from any text.
// A second parse of the text a document writes must give that text again, so that a save never
// changes keys it does not own.
#include "ini_document.h"
#include "ini_file_unit.h"
#include "viewer_globals.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

using namespace corvix;

namespace {

std::filesystem::path g_dir;

// Keeps what the file asks of the windows, as the main window would.
class Holder : public WindowSettingsHost
{
  public:
    void setMainGeometry(int x, int y, int width, int height) override { m_main = {0, x, y, width, height}; }
    WindowGeometry mainGeometry() const override { return m_main; }
    void openWindow(SettingsWindow w) override { m_windows[w] = {}; }
    bool isWindowOpen(SettingsWindow w) const override { return m_windows.count(w) != 0; }
    void setWindowState(SettingsWindow w, int state) override { m_windows[w].WindowState = state; }
    void setWindowGeometry(SettingsWindow w, int x, int y, int width, int height) override
    {
        m_windows[w] = {m_windows[w].WindowState, x, y, width, height};
    }
    WindowGeometry windowGeometry(SettingsWindow w) const override
    {
        const auto it = m_windows.find(w);
        return it == m_windows.end() ? WindowGeometry{} : it->second;
    }

  private:
    WindowGeometry m_main;
    std::map<SettingsWindow, WindowGeometry> m_windows;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("CORVIX_FUZZ_TMP");
    g_dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("corvix-fuzz-ini-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    const std::string written = IniDocument::parse(text).text();
    if (IniDocument::parse(written).text() != written) {
        std::fprintf(stderr, "settings text changes on a second save\n");
        std::abort();
    }

    const std::string path = (g_dir / "CorvixViewer.ini").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(size));
    IniFileUnit ini(path);
    TViewerGlobals globals;
    Holder host;
    ini.Read(globals, host);
    ini.Write(globals, host);
    // What was saved reads back without trouble.
    IniFileUnit again(path);
    TViewerGlobals reread;
    Holder host2;
    again.Read(reread, host2);
    return 0;
}
