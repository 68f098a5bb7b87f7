// SPDX-License-Identifier: GPL-3.0-or-later
// Loads a data file the way the main window does, without windows: a host that records what it
// was asked, the loader, the cache and the fill.
#pragma once

#include "counting_access.h"
#include "data_cache.h"
#include "file_fill.h"
#include "hdf_file_loader.h"

#include <string>
#include <vector>

namespace corvix::test {

// Each host callback the loader reports through is appended to or stored in a public field so a
// test can compare it afterwards. askWarning returns whatever `answer` holds, so a test picks yes
// or no before calling load. setBusy and updateProgress are dropped.
class RecordingHost : public FileLoadHost
{
  public:
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> progress;
    bool answer = false;
    // Returned as-is by fileBeingRecorded, so a test can name any path as the file being recorded.
    std::string recording;
    std::string label;
    std::vector<std::string> hints;

    void showMessage(const std::string &text) override { messages.push_back(text); }
    bool askWarning(const std::string &text) override
    {
        questions.push_back(text);
        return answer;
    }
    std::string fileBeingRecorded() override { return recording; }
    void setBusy(bool) override {}
    void beginProgress(const std::string &message) override { progress.push_back("begin " + message); }
    void updateProgress(double) override {}
    void endProgress() override { progress.push_back("end"); }
    void setDataSourceText(const std::string &path) override { label = path; }
    void showStatusHint(const std::string &text) override { hints.push_back(text); }
};

// The loader and the fill share one CountingAccess, so the counts cover reads from both. Member
// order matters: access and host are declared before loader and fill, which bind to them when they
// are constructed.
struct Loaded
{
    CountingAccess access;
    RecordingHost host;
    HdfFileLoader loader{access, host};
    FileFill fill{access};
    TDataCache cache;
    std::string fileName;
    bool fileDataValid = false;
    bool forceRefill = false;
    std::vector<TMassCalibPoint> points;
    double tofSum = 0;
    std::vector<FileLogEntry> log;
    FileFillWindows windows;

    // The target holds references to fileName, fileDataValid, forceRefill and points, so the
    // loader writes into these fields directly. The cache is sized only after a successful load.
    // After every load, even a refused one, the fill's pause callback is replaced by one that does
    // nothing.
    FileLoadResult load(const std::string &path, TViewerGlobals &v, bool prefetched = false)
    {
        FileLoadTarget t{fileName, fileDataValid, forceRefill, points};
        FileLoadResult r = loader.load(path, v, t, fill, prefetched);
        if (r.Loaded)
            AllocateDynamicArrays(cache, v);
        fill.setPause([](int) {});
        return r;
    }
    // Reads from whatever fileName the last load left. It fills cache, tofSum and log, and uses
    // the current window flags to choose what is read.
    void refill(TViewerGlobals &v)
    {
        FileFillTarget t{cache, tofSum, log, forceRefill};
        fill.fill(fileName, v, t, windows);
    }
};

} // namespace corvix::test
