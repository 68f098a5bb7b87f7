// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's own open of a data file built from the fuzz bytes (fuzzed_data_file.h): the loader
// reads descriptor, attributes, peak table, calibration points and registered data; the cache is
// sized from what it found; the fill then reads spectra, profiles and the log for the displays
// the input says are open. This is the path a user's "Open" takes, minus the windows.
#include "data_cache.h"
#include "data_file_access.h"
#include "datafile.h"
#include "file_fill.h"
#include "fuzzed_data_file.h"
#include "hdf_file_loader.h"
#include "viewer_globals.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <hdf5.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corvix;

namespace {

std::string g_path;

// Answers the loader's questions from the input; records nothing.
class Host : public FileLoadHost
{
  public:
    explicit Host(bool yes) : m_yes(yes) {}
    void showMessage(const std::string &) override {}
    bool askWarning(const std::string &) override { return m_yes; }
    std::string fileBeingRecorded() override { return {}; }
    void setBusy(bool) override {}
    void beginProgress(const std::string &) override {}
    void updateProgress(double) override {}
    void endProgress() override {}
    void setDataSourceText(const std::string &) override {}

  private:
    bool m_yes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // A file may declare billions of samples in chunked datasets that cost nothing on disk; the
    // viewer then sizes its cache up to half the machine's memory. Model a small machine so that
    // such declarations meet the refusal path instead of the fuzzer's allocation limit.
    setCacheByteCeiling(uint64_t{256} << 20);
    const char *dir = std::getenv("CORVIX_FUZZ_TMP");
    g_path = std::string(dir ? dir : "/tmp") + "/corvix-fuzz-open-" + std::to_string(getpid()) + ".h5";
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    corvix::fuzz::writeFuzzedDataFile(in, g_path);

    DataFileAccess access;
    Host host(in.ConsumeBool());
    HdfFileLoader loader(access, host);
    FileFill fill(access);
    fill.setPause([](int) {});
    TViewerGlobals v;
    TDataCache cache;
    std::string fileName;
    bool valid = false, refill = false;
    std::vector<TMassCalibPoint> points;
    FileLoadTarget target{fileName, valid, refill, points};
    if (loader.load(g_path, v, target, fill).Loaded && AllocateDynamicArrays(cache, v)) {
        double tofSum = 0;
        std::vector<FileLogEntry> log;
        FileFillTarget into{cache, tofSum, log, refill};
        FileFillWindows windows;
        windows.SpectrumDisplayOpen = !in.ConsumeBool();
        windows.SegmentDisplayOpen = !in.ConsumeBool();
        windows.SegmentAllData = in.ConsumeBool();
        windows.ImageDisplayOpen = in.ConsumeBool();
        fill.fill(fileName, v, into, windows);
    }
    VmCloseAll();
    return 0;
}
