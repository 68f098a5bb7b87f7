// SPDX-License-Identifier: GPL-3.0-or-later
#include "ini_file_unit.h"

#include "number_text.h"
#include "recent_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <unistd.h>
#include <utility>

namespace corvix {

namespace {

// Section names shared by several keys. IniDocument matches them without regard to ASCII case, so
// a file that writes "mainform" still reaches these keys.
constexpr const char *kMain = "MainForm";
constexpr const char *kVoltage = "VoltageOptimizer";
constexpr const char *kPeakFit = "PeakFitParameters";
constexpr const char *kMassScale = "MassScale";
constexpr const char *kId = "IdForm";
constexpr const char *kIms = "Encoded IMS";
constexpr const char *kRequired = "Required data sources";

// One row for each settings window: the section that holds its keys, whether it opens when the
// file has no "Open" key, and the geometry used for each key the file lacks.
struct WindowSection
{
    SettingsWindow window;
    const char *section;
    bool openDefault;
    WindowGeometry defaults;
};

// Read opens the windows in this order, and Write stores them in this order. The defaults follow
// WindowGeometry's field order (state, x, y, width, height). For example, the segment display
// defaults to state 0 at (0, 306), 444 wide and 306 high.
constexpr WindowSection kWindows[] = {
    {SettingsWindow::Spectrum, "SpectrumDisplay", true, {0, 0, 0, 888, 306}},
    {SettingsWindow::Segment, "SegmentDisplay", true, {0, 0, 306, 444, 306}},
    {SettingsWindow::Buf, "BufDisplay", false, {0, 512, 292, 512, 292}},
    {SettingsWindow::Write, "WriteDisplay", true, {0, 444, 306, 444, 306}},
    {SettingsWindow::Image, "ImageDisplay", false, {0, 512, 292, 512, 292}},
    {SettingsWindow::KvsRemoteControl, "KvsRemoteControl", false, {0, 512, 292, 426, 157}},
};

// Integer keys are written in decimal by std::to_string, the form readInt expects back.
std::string num(long long v)
{
    return std::to_string(v);
}
// Booleans are stored as "1" or "0". readBool goes through readInt, so any other integer reads as
// true, and text readInt rejects falls back to the default.
std::string flag(bool b)
{
    return b ? "1" : "0";
}
// Text that is not a number reads as 0, and so does a number no float can hold (nan, inf,
// 1e999): such a value would spread through every computation that uses it.
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}
// Writes 15 significant digits through formatG. A non-finite value is written as 0, so nan or inf
// never reaches the file.
std::string real(double v)
{
    return formatG(finiteOrZero(v), 15);
}

} // namespace

// The file is loaded once, here. When load gives nothing (a missing or unreadable file), m_doc
// stays empty and m_existed stays false, so every read returns its default.
IniFileUnit::IniFileUnit(std::string path) : m_path(std::move(path))
{
    if (auto doc = IniDocument::load(m_path)) {
        m_existed = true;
        m_doc = std::move(*doc);
    }
}

// Three cases give def: a missing key, text parseInt rejects, or a number outside the 32-bit int
// range. For example, "3000000000" is above INT32_MAX and reads as def, not as a wrapped negative
// value.
int IniFileUnit::readInt(const char *section, const std::string &key, int def) const
{
    auto text = m_doc.value(section, key);
    if (!text)
        return def;
    auto v = parseInt(*text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        return def;
    return int(*v);
}

// A missing key, non-numeric text or an out-of-range value gives def. Any other nonzero integer,
// -1 for example, reads as true.
bool IniFileUnit::readBool(const char *section, const std::string &key, bool def) const
{
    return readInt(section, key, def ? 1 : 0) != 0;
}

// The default is text, run through the same parser as a stored value. Stored text that does not
// parse gives 0, not the default: "abc" for IdMassTolerance reads as 0.0, not 0.5.
double IniFileUnit::readFloat(const char *section, const std::string &key, const char *def) const
{
    auto text = m_doc.value(section, key);
    return finiteOrZero(parseDouble(text ? *text : std::string(def)).value_or(0.0));
}

// A missing key gives an empty string. A present value is returned exactly as stored.
std::string IniFileUnit::readText(const char *section, const std::string &key) const
{
    return m_doc.value(section, key).value_or(std::string());
}

// The state is always 0. A missing position reads as (0, 0) and a missing size as 900 by 810; the
// host then decides where the window really goes.
WindowGeometry IniFileUnit::mainGeometry() const
{
    return {0, readInt(kMain, "PosX", 0), readInt(kMain, "PosY", 0), readInt(kMain, "Width", 900),
            readInt(kMain, "Height", 810)};
}

void IniFileUnit::Read(TViewerGlobals &v, WindowSettingsHost &host)
{
    const WindowGeometry main = mainGeometry();
    host.setMainGeometry(main.PosX, main.PosY, main.Width, main.Height);
    // Read before the window loop, because when it is set the loop keeps the buf display closed.
    v.LinkBufWrite = readBool(kMain, "LinkBufWrite", true);

    // Set once any window section holds PosY or Height. Only when none does is this taken as a
    // first start that calls settleDefaultLayout.
    bool anyStoredGeometry = false;
    for (const WindowSection &w : kWindows) {
        // Tested before the Open check, so stored geometry of a window that stays closed also
        // counts.
        anyStoredGeometry = anyStoredGeometry || m_doc.value(w.section, "PosY").has_value() ||
                            m_doc.value(w.section, "Height").has_value();
        bool open = readBool(w.section, "Open", w.openDefault);
        // With LinkBufWrite the buf display never opens, whatever its Open key says.
        // updateChildActions keeps its New action off for the same reason.
        if (w.window == SettingsWindow::Buf && v.LinkBufWrite)
            open = false;
        if (!open)
            continue;
        // The window is opened before its state and geometry are applied, because the host's
        // setters act only on a window that already exists.
        host.openWindow(w.window);
        host.setWindowState(w.window, readInt(w.section, "WindowState", w.defaults.WindowState));
        host.setWindowGeometry(w.window, readInt(w.section, "PosX", w.defaults.PosX),
                               readInt(w.section, "PosY", w.defaults.PosY),
                               readInt(w.section, "Width", w.defaults.Width),
                               readInt(w.section, "Height", w.defaults.Height));
    }
    if (!anyStoredGeometry)
        host.settleDefaultLayout();

    v.ViewerOnly = readBool(kMain, "ViewerOnly", false);
    // In viewer-only mode the stored CloseRecorderOnExit is ignored and forced to false.
    v.CloseRecorderOnExit = v.ViewerOnly ? false : readBool(kMain, "CloseRecorderOnExit", true);
    v.PeakType = readInt(kMain, "PeakType", 0);

    v.VoltageFlagFile = readText(kVoltage, "VoltageFlagFile");
    v.MeritFunction = readText(kVoltage, "MeritFunction");
    v.MeritResultFile = readText(kVoltage, "MeritResultFile");
    v.ResultFlagFile = readText(kVoltage, "ResultFlagFile");
    v.FitRangeLo = readInt(kPeakFit, "FitRangeLo", 12);
    v.FitRangeHi = readInt(kPeakFit, "FitRangeHi", 12);
    v.MaxMass = readFloat(kMassScale, "MaxMass", "0");

    // Not from the settings file: Wine's win.ini is read again on every Read.
    v.NistAvailable = !nistPath32().empty();

    v.CurrentPeak = readInt(kMain, "CurrentPeak", 0);
    v.SelectedPeak2 = readInt(kMain, "SelectedPeak2", 0);
    v.SelectedPeak3 = readInt(kMain, "SelectedPeak3", 0);
    v.SelectedPeak4 = readInt(kMain, "SelectedPeak4", 0);
    v.SelectedPeak5 = readInt(kMain, "SelectedPeak5", 0);
    // The update rate divides the refresh interval; a rate below 1 would stop or break it.
    v.MaxUpdateFrequency = std::max(1, readInt(kMain, "MaxUpdateFrequency", 5));
    v.PeakFitDataSourceMode = readInt(kPeakFit, "PeakFitDataSourceMode", 0);
    v.AutoAttach = readBool(kMain, "AutoAttach", false);
    v.AlwaysKeepDataFile = readBool(kMain, "AlwaysKeepDataFile", false);
    v.OpenDataFileOnDaqEnd = readBool(kMain, "OpenDataFileOnDaqEnd", true);

    v.IdCharge = readInt(kId, "IdCharge", 1);
    v.IdIncludeIsotopes = readBool(kId, "IdIncludeIsotopes", false);
    v.IdIsotopeThreshold = readFloat(kId, "IdIsotopeThreshold", "10");
    v.IdMassTolerance = readFloat(kId, "IdMassTolerance", "0.5");
    v.IdSelectedElements = readText(kId, "IdSelectedElements");
    // The list is rebuilt from the file on each Read.
    v.IdFilters.clear();
    // The count comes from a text file: keep it sane, and drop filters naming elements the
    // element table does not have.
    const int filterCount = std::clamp(readInt(kId, "IdFilterCount", 0), 0, kMaxSettingsListCount);
    // Filter keys are numbered from 1: IdFilter1Active, IdFilter1Type and so on, up to
    // IdFilter<count>.
    for (int n = 1; n <= filterCount; ++n) {
        const std::string p = "IdFilter" + std::to_string(n);
        TidFilter f;
        f.Active = readBool(kId, p + "Active", false);
        f.Type = readInt(kId, p + "Type", 0);
        f.Element1 = readInt(kId, p + "Element1", 0);
        f.Element2 = readInt(kId, p + "Element2", 0);
        f.MinVal = readFloat(kId, p + "MinVal", "0");
        f.MaxVal = readFloat(kId, p + "MaxVal", "100");
        // Element indices must lie in [0, kElementCount). A dropped filter leaves a gap in the
        // numbering, and Write closes that gap because it numbers the kept filters 1..n by
        // position.
        const bool inTable =
            f.Element1 >= 0 && f.Element1 < kElementCount && f.Element2 >= 0 && f.Element2 < kElementCount;
        if (inTable)
            v.IdFilters.push_back(f);
    }

    // The segment display's PeakType lives in that window's own section. It is a separate value
    // from the PeakType key in MainForm.
    v.SegmentPeakType = readInt("SegmentDisplay", "PeakType", 0);
    // Held in single precision: a value beyond its range counts as no number as well.
    const double threshold = readFloat(kIms, "CorrelateThreshold", "0.5");
    // readFloat has already turned nan and inf into 0. A finite double beyond float range, 1e40
    // for example, also becomes 0 here instead of float infinity.
    v.CorrelateThreshold =
        std::abs(threshold) <= double(std::numeric_limits<float>::max()) ? float(threshold) : 0.0f;
    v.CalculationMethod = readInt(kIms, "CalculationMethod", 0);

    // Unlike the filters, source keys are numbered from 0. An entry with an empty name is skipped:
    // a count of 3 with RequiredDataSourceName1 missing yields 2 sources.
    const int sourceCount =
        std::clamp(readInt(kRequired, "RequiredDataSourceCount", 0), 0, kMaxSettingsListCount);
    for (int i = 0; i < sourceCount; ++i) {
        RequiredDataSource s;
        s.Name = readText(kRequired, "RequiredDataSourceName" + std::to_string(i));
        s.NbrElements = readInt(kRequired, "RequiredDataSourceNbrElements" + std::to_string(i), 0);
        if (!s.Name.empty())
            v.RequiredDataSources.push_back(std::move(s));
    }

    v.DateTimeAxis = readBool(kMain, "DateTimeAxis", false);
    // Recent files are read from the same document, through the recent-files helpers.
    v.RecentFiles = readRecentFiles(m_doc);
}

// Returns false only when the save fails. Every key below is set in the document first, then the
// whole file is written in one save.
bool IniFileUnit::Write(const TViewerGlobals &v, const WindowSettingsHost &host)
{
    // Start from what is on disk now, so keys we do not produce survive untouched. A file that
    // exists but cannot be read is never replaced (the save below refuses it).
    IniDocument::Loaded onDisk = IniDocument::read(m_path);
    // When the file is missing or unusable, m_doc from construction is the base (empty when there
    // was no file). setValue then adds any missing section at the end.
    if (onDisk.state == IniDocument::Loaded::State::Read)
        m_doc = std::move(onDisk.doc);
    IniDocument &d = m_doc;

    const WindowGeometry g = host.mainGeometry();
    d.setValue(kMain, "PosX", num(g.PosX));
    d.setValue(kMain, "PosY", num(g.PosY));
    d.setValue(kMain, "Width", num(g.Width));
    d.setValue(kMain, "Height", num(g.Height));
    d.setValue(kMain, "LinkBufWrite", flag(v.LinkBufWrite));

    for (const WindowSection &w : kWindows) {
        // A window this build lacks keeps what is stored, except the buf display of linked bufs
        // and writes, which is closed by rule whatever the build.
        const bool closedByRule = w.window == SettingsWindow::Buf && v.LinkBufWrite;
        if (!host.canOpenWindow(w.window) && !closedByRule)
            continue;
        // A closed window gets only Open=0. Its last stored geometry stays in the file for the
        // next time it is opened.
        const bool open = host.isWindowOpen(w.window);
        d.setValue(w.section, "Open", flag(open));
        if (!open)
            continue;
        const WindowGeometry wg = host.windowGeometry(w.window);
        d.setValue(w.section, "WindowState", num(wg.WindowState));
        d.setValue(w.section, "PosX", num(wg.PosX));
        d.setValue(w.section, "PosY", num(wg.PosY));
        d.setValue(w.section, "Width", num(wg.Width));
        d.setValue(w.section, "Height", num(wg.Height));
    }

    d.setValue(kMain, "ViewerOnly", flag(v.ViewerOnly));
    d.setValue(kMain, "PeakType", num(v.PeakType));
    d.setValue(kMain, "CloseRecorderOnExit", flag(v.CloseRecorderOnExit));
    d.setValue(kVoltage, "VoltageFlagFile", v.VoltageFlagFile);
    d.setValue(kVoltage, "MeritFunction", v.MeritFunction);
    d.setValue(kVoltage, "MeritResultFile", v.MeritResultFile);
    d.setValue(kVoltage, "ResultFlagFile", v.ResultFlagFile);
    d.setValue(kPeakFit, "FitRangeLo", num(v.FitRangeLo));
    d.setValue(kPeakFit, "FitRangeHi", num(v.FitRangeHi));
    d.setValue(kMassScale, "MaxMass", real(v.MaxMass));
    d.setValue(kMain, "CurrentPeak", num(v.CurrentPeak));
    d.setValue(kMain, "SelectedPeak2", num(v.SelectedPeak2));
    d.setValue(kMain, "SelectedPeak3", num(v.SelectedPeak3));
    d.setValue(kMain, "SelectedPeak4", num(v.SelectedPeak4));
    d.setValue(kMain, "SelectedPeak5", num(v.SelectedPeak5));
    d.setValue(kMain, "MaxUpdateFrequency", num(v.MaxUpdateFrequency));
    d.setValue(kPeakFit, "PeakFitDataSourceMode", num(v.PeakFitDataSourceMode));
    d.setValue(kMain, "AutoAttach", flag(v.AutoAttach));
    d.setValue(kMain, "AlwaysKeepDataFile", flag(v.AlwaysKeepDataFile));
    d.setValue(kMain, "OpenDataFileOnDaqEnd", flag(v.OpenDataFileOnDaqEnd));

    d.setValue(kId, "IdCharge", num(v.IdCharge));
    d.setValue(kId, "IdIncludeIsotopes", flag(v.IdIncludeIsotopes));
    d.setValue(kId, "IdIsotopeThreshold", real(v.IdIsotopeThreshold));
    d.setValue(kId, "IdMassTolerance", real(v.IdMassTolerance));
    d.setValue(kId, "IdSelectedElements", v.IdSelectedElements);
    // The count is written with the entries numbered 1..n, as Read expects. IdFilterN keys above n
    // from an earlier, longer list stay in the file, but Read stops at the count and never reaches
    // them.
    d.setValue(kId, "IdFilterCount", num(static_cast<long long>(v.IdFilters.size())));
    for (size_t n = 1; n <= v.IdFilters.size(); ++n) {
        const TidFilter &f = v.IdFilters[n - 1];
        const std::string p = "IdFilter" + std::to_string(n);
        d.setValue(kId, p + "Active", flag(f.Active));
        d.setValue(kId, p + "Type", num(f.Type));
        d.setValue(kId, p + "Element1", num(f.Element1));
        d.setValue(kId, p + "Element2", num(f.Element2));
        d.setValue(kId, p + "MinVal", real(f.MinVal));
        d.setValue(kId, p + "MaxVal", real(f.MaxVal));
    }

    d.setValue("SegmentDisplay", "PeakType", num(v.SegmentPeakType));
    // The float threshold is widened to double and written through real(), like every other
    // number.
    d.setValue(kIms, "CorrelateThreshold", real(v.CorrelateThreshold));
    d.setValue(kIms, "CalculationMethod", num(v.CalculationMethod));

    d.setValue(kRequired, "RequiredDataSourceCount",
               num(static_cast<long long>(v.RequiredDataSources.size())));
    // Indices start at 0 to match Read's RequiredDataSourceName0, RequiredDataSourceNbrElements0,
    // and so on.
    for (size_t i = 0; i < v.RequiredDataSources.size(); ++i) {
        d.setValue(kRequired, "RequiredDataSourceName" + std::to_string(i), v.RequiredDataSources[i].Name);
        d.setValue(kRequired, "RequiredDataSourceNbrElements" + std::to_string(i),
                   num(v.RequiredDataSources[i].NbrElements));
    }
    d.setValue(kMain, "DateTimeAxis", flag(v.DateTimeAxis));
    writeRecentFiles(d, v.RecentFiles);

    // Cleared so error() is empty after a successful save; save fills it only on failure.
    m_error.clear();
    return d.save(m_path, &m_error);
}

// Empty unless planIniSave refuses. A refusal gives "Settings will not be saved: " followed by the
// plan's reason.
std::string settingsSaveProblem(const std::string &path)
{
    const IniSavePlan plan = planIniSave(path);
    return plan.mode == IniSaveMode::Refused ? "Settings will not be saved: " + plan.problem : std::string();
}

std::string settingsFilePath(const std::string &executableDir)
{
    namespace fs = std::filesystem;
    const char *name = "CorvixViewer.ini";
    // A non-empty CORVIX_CONFIG_DIR wins outright. Whether that folder exists is not checked here.
    if (const char *over = std::getenv("CORVIX_CONFIG_DIR"); over && *over)
        return (fs::path(over) / name).string();
    std::error_code ec;
    if (!executableDir.empty()) {
        const fs::path beside = fs::path(executableDir) / name;
        // The executable's folder is kept when the file is already there, even if that file cannot
        // be written, or when the folder itself is writable.
        if (fs::exists(beside, ec) || ::access(executableDir.c_str(), W_OK) == 0)
            return beside.string();
    }
    // If temp_directory_path fails, base stays empty and the result is the relative path
    // "CorvixViewer/CorvixViewer.ini".
    fs::path base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        base = fs::temp_directory_path(ec);
    // For example, HOME=/home/u with no XDG_CONFIG_HOME gives
    // /home/u/.config/CorvixViewer/CorvixViewer.ini.
    return (base / "CorvixViewer" / name).string();
}

std::string nistPath32()
{
    namespace fs = std::filesystem;
    fs::path prefix;
    if (const char *wp = std::getenv("WINEPREFIX"); wp && *wp)
        prefix = wp;
    else if (const char *home = std::getenv("HOME"); home && *home)
        prefix = fs::path(home) / ".wine";
    else
        return {};
    // A missing Wine prefix or win.ini gives an empty path, which Read turns into NistAvailable =
    // false.
    auto doc = IniDocument::load((prefix / "drive_c" / "windows" / "win.ini").string());
    if (!doc)
        return {};
    std::string path = doc->value("NISTMS", "Path32").value_or(std::string());
    // The profile value is read into a 260-character buffer.
    if (path.size() > 259)
        path.resize(259);
    return path;
}

} // namespace corvix
