// SPDX-License-Identifier: GPL-3.0-or-later
// CorvixViewer.ini: read once on the first timer tick, written once at exit.
#pragma once

#include "ini_document.h"
#include "viewer_globals.h"

#include <string>

namespace corvix {

// The display windows whose open state and geometry the settings file keeps, in file order.
enum class SettingsWindow { Spectrum, Segment, Buf, Write, Image, KvsRemoteControl };

struct WindowGeometry
{
    int WindowState = 0; // 0 normal, 1 minimised, 2 maximised
    int PosX = 0;
    int PosY = 0;
    int Width = 0;
    int Height = 0;
};

// What the settings file needs from the main window. The main window implements it; tests use a
// plain holder.
class WindowSettingsHost
{
  public:
    virtual ~WindowSettingsHost() = default;
    virtual void setMainGeometry(int x, int y, int width, int height) = 0;
    virtual WindowGeometry mainGeometry() const = 0;
    // Whether this build has the window at all; the stored state of one it lacks is kept.
    virtual bool canOpenWindow(SettingsWindow) const { return true; }
    // Opens the window as the Window menu does.
    virtual void openWindow(SettingsWindow w) = 0;
    virtual bool isWindowOpen(SettingsWindow w) const = 0;
    virtual void setWindowState(SettingsWindow w, int state) = 0;
    virtual void setWindowGeometry(SettingsWindow w, int x, int y, int width, int height) = 0;
    virtual WindowGeometry windowGeometry(SettingsWindow w) const = 0;
    // Called once the windows are placed when no window had a stored geometry (a first start):
    // the host may settle windows that the default layout makes overlap on this screen.
    virtual void settleDefaultLayout() {}
};

// Upper bound for the element-filter and required-source counts taken from the file: far above
// any real list (there are 118 elements), low enough that a hostile count keeps the read and the
// save at exit quick (every entry is six keys looked up in its section).
inline constexpr int kMaxSettingsListCount = 256;

class IniFileUnit
{
  public:
    explicit IniFileUnit(std::string path);

    bool existed() const { return m_existed; }
    const std::string &path() const { return m_path; }

    void Read(TViewerGlobals &v, WindowSettingsHost &host);
    // The main window's stored position and size (defaults when absent), as Read applies them.
    WindowGeometry mainGeometry() const;
    // Rewrites the keys this program owns; everything else in the file stays. False when the
    // file could not be written; error() then says why.
    bool Write(const TViewerGlobals &v, const WindowSettingsHost &host);
    const std::string &error() const { return m_error; }

  private:
    std::string m_path;
    bool m_existed = false;
    IniDocument m_doc;
    std::string m_error;

    int readInt(const char *section, const std::string &key, int def) const;
    bool readBool(const char *section, const std::string &key, bool def) const;
    double readFloat(const char *section, const std::string &key, const char *def) const;
    std::string readText(const char *section, const std::string &key) const;
};

// The folder of the settings file: CORVIX_CONFIG_DIR when set; else the executable's folder when
// it already holds the file or is writable; else $XDG_CONFIG_HOME/CorvixViewer (~/.config/...).
std::string settingsFilePath(const std::string &executableDir);

// Why the settings file cannot be saved at exit, for the status bar; empty when it can.
std::string settingsSaveProblem(const std::string &path);

// The NIST search program counts as installed when Wine's win.ini ($WINEPREFIX, default ~/.wine)
// has a non-empty [NISTMS] Path32.
std::string nistPath32();

} // namespace corvix
