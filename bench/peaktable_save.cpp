// SPDX-License-Identifier: GPL-3.0-or-later
// "Save to HDF5" of the peak table editor against the bare library rewrite it makes: both write
// the file's own peak table with the same option word into the same file, in alternation after a
// warm-up of each, so the page cache serves both alike. The editor's figure includes what the
// user waits for: the table from the grid, the progress window, the resolution model and the
// reload of the file. Prints medians of wall and CPU time and their ratios.
#include "../tests/common/no_recorder.h"
#include "datafile.h"
#include "file_source_controller.h"
#include "main_form.h"
#include "peak_table_editor.h"
#include "peak_table_rules.h"
#include "viewer_globals.h"

#include <QApplication>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace corvix;

namespace {

struct Timing
{
    double wall = 0, cpu = 0;
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall time, and the process's CPU time, which other work on a shared machine does not inflate.
Timing measure(const std::function<void()> &work)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpuSeconds() - c0};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: peaktable_save FILE.h5 [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const std::string config = (std::filesystem::temp_directory_path() / "peaktable-bench.ini").string();
    TMainForm::Options o;
    o.SettingsPath = config;
    o.Arguments = {"corvix-viewer"};
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), o);
    auto *source = new FileSourceController(form);
    source->setMessageBox([](const QString &t) { std::fprintf(stderr, "%s\n", qPrintable(t)); });
    source->LoadHdfFile(path);
    if (form.DataFileName != path || V.PeakList.empty()) {
        std::fprintf(stderr, "peaktable_save: %s has no peak table to write\n", path.c_str());
        return 1;
    }
    TPeakTableForm editor(form, [source](const std::string &p) { source->LoadHdfFile(p); });
    bool failed = false;
    editor.setMessageHandler([&failed](const QString &t) {
        std::fprintf(stderr, "editor: %s\n", qPrintable(t));
        failed = true;
    });
    editor.show();

    // The same table and option word for the bare call.
    const HdfPeakTable table = hdfPeakTable(editor.lines(), V.MassCalibMode, V.MassCalibParams, V.NbrSamples);
    const int options = optionsWord(editor.CompressionUpDown->value(), false, true, true, false, false);
    const auto bare = [&] {
        const int rc = VmChangePeakTable2(path.c_str(), table.Peaks.data(), int(table.Peaks.size()), options,
                                          nullptr, nullptr);
        if (rc != VM_SUCCESS) {
            std::fprintf(stderr, "library: %d\n", rc);
            failed = true;
        }
    };
    const auto viaEditor = [&] { editor.ApplyButtonClick(); };

    bare();
    viaEditor();
    std::vector<Timing> ours, peer;
    // Which call goes first alternates too, so neither profits from the other's writes.
    for (int r = 0; r < rounds && !failed; ++r) {
        if (r % 2 == 0) {
            peer.push_back(measure(bare));
            ours.push_back(measure(viaEditor));
        } else {
            ours.push_back(measure(viaEditor));
            peer.push_back(measure(bare));
        }
    }
    if (failed)
        return 1;
    const auto med = [](const std::vector<Timing> &v, double Timing::*field) {
        std::vector<double> x;
        for (const Timing &t : v)
            x.push_back(t.*field);
        return median(x);
    };
    std::printf("peaks %zu\n", table.Peaks.size());
    std::printf("editor_s %.4f\n", med(ours, &Timing::wall));
    std::printf("library_s %.4f\n", med(peer, &Timing::wall));
    std::printf("ratio %.3f\n", med(ours, &Timing::wall) / med(peer, &Timing::wall));
    std::printf("editor_cpu_s %.4f\n", med(ours, &Timing::cpu));
    std::printf("library_cpu_s %.4f\n", med(peer, &Timing::cpu));
    std::printf("cpu_ratio %.3f\n", med(ours, &Timing::cpu) / med(peer, &Timing::cpu));
    std::filesystem::remove(config);
    return 0;
}
