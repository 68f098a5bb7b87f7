// SPDX-License-Identifier: GPL-3.0-or-later
// Makes a data file the data source: reads its descriptor and attributes into V, creates missing
// peak data, reloads the peak table (keeping the profile selections on their peaks), the
// calibration points and the registered user data. What needs a window (messages, the progress
// window, the busy cursor, the file-being-recorded check) is asked of the host.
#pragma once

#include "data_cache.h"
#include "mass_calib_point.h"
#include "viewer_globals.h"

#include <string>
#include <vector>

namespace corvix {

class DataFileAccess;
class FileFill;

class FileLoadHost
{
  public:
    virtual ~FileLoadHost() = default;
    virtual void showMessage(const std::string &text) = 0;
    // Yes/No question with caption "Warning", No the default; true for Yes.
    virtual bool askWarning(const std::string &text) = 0;
    // Path of the file a running acquisition writes; empty when none.
    virtual std::string fileBeingRecorded() = 0;
    virtual void setBusy(bool busy) = 0;
    // The progress window around a long library call; update gets the percentage.
    virtual void beginProgress(const std::string &message) = 0;
    virtual void updateProgress(double percent) = 0;
    virtual void endProgress() = 0;
    virtual void setDataSourceText(const std::string &path) = 0;
    // A note for the status bar's hint panel (the file was changed, or was left as it is).
    virtual void showStatusHint(const std::string &) {}
};

// What the main window holds of the open file.
struct FileLoadTarget
{
    std::string &DataFileName;
    bool &FileDataValid;
    bool &ForceRefill;
    std::vector<TMassCalibPoint> &MassCalibPoints;
};

// Which controls the open file allows.
struct FileLoadResult
{
    bool Loaded = false;
    bool EditPeakTable = false;
    bool ExportData = false;
    bool Ch1Raw = false;
    bool Ch2Raw = false;
};

class HdfFileLoader
{
  public:
    HdfFileLoader(DataFileAccess &access, FileLoadHost &host);

    // libraryHoldsOnlyPath: the library holds just this file, opened a moment ago (by the start-up
    // prefetch), and no previous file is loaded: its handle is kept instead of closed and opened again.
    FileLoadResult load(const std::string &path, TViewerGlobals &v, FileLoadTarget &target, FileFill &fill,
                        bool libraryHoldsOnlyPath = false);

  private:
    // Forgets the loaded file and has the library close everything (unless keepLibraryFiles).
    void drop(FileLoadTarget &target, bool keepLibraryFiles = false);
    void readPeakTable(const char *path, int32_t nbrPeaks, TViewerGlobals &v);
    void readCalibrationPoints(const char *path, std::vector<TMassCalibPoint> &points);
    void readRegisteredData(const char *path, TViewerGlobals &v);

    DataFileAccess &m_access;
    FileLoadHost &m_host;
};

// What is left once no data file is open (it was closed, or an open failed): no dimensions, no
// peak table or registered data, the selection at its start and a cache without data, so every
// display draws nothing and no selection step refers to the file that is gone. The background and
// the live-average baseline belong to the user and stay.
void clearFileData(TViewerGlobals &v, TDataCache &cache);

// Encoded ion-mobility parameters of /TimingData in either the per-buf form or the older
// shift-register form.
void readImsParameters(DataFileAccess &access, const char *path, TViewerGlobals &v);

} // namespace corvix
