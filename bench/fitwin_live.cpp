// SPDX-License-Identifier: GPL-3.0-or-later
// A detached multi-peak fit of 5 overlapping peaks refitting on every redraw while the viewer
// follows a live acquisition of corvixrec-sim (100 000 samples, 10 spectra per second) at
// MaxUpdateFrequency 20. Measured: spectra shown against bufs published (missed frames), latency
// from the recorder publishing a buf to the displays redrawn, and the time of each refit.
// Peer, same run, same recorder settings: the spectrum display with its own single-peak fit and
// no detached window.
//   bench_fitwin_live [BUFS_PER_PHASE]
#include "acquisition_recorder_link.h"
#include "bench_sim_process.h"
#include "file_source_controller.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "main_form_host.h"
#include "peak_fit_window.h"
#include "spectrum_display.h"
#include "viewer_globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <qcustomplot.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats
{
    double median = 0, p99 = 0, max = 0;
    size_t n = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

using Sim = corvix::bench::SimProcess;

bool startSim(const std::string &folder, int writes, Sim &sim)
{
    return corvix::bench::launchSim(
        folder,
        "[Dimensions]\nNbrSamples=100000\nNbrSegments=1\nNbrWaveforms=100\nNbrBufs=10\n"
        "NbrWrites=" +
            std::to_string(writes) +
            "\n[Timing]\nTofPeriodNs=100000\nBlockPeriodNs=100000000\n"
            "[Calibration]\nMaxMass=300\n[Files]\nWriteDataFile=0\nIniFolder=" +
            folder + "\n",
        sim);
}

QAction *menuItem(QMenu *menu, const QString &caption)
{
    for (QAction *a : menu->actions())
        if (a->text() == caption || (caption.endsWith('(') && a->text().startsWith(caption)))
            return a;
    return nullptr;
}

// Detaches a fit at the display's fitted peak and makes it a 5-peak model: the peak and four
// neighbours half a width and a width to either side.
bool setUpFit(corvix::TSpectrumDisplay &display, std::vector<double> &fitMs)
{
    display.detachPeakFit();
    if (display.detachedFits().empty())
        return false;
    auto *form = dynamic_cast<corvix::TPeakFitForm *>(display.detachedFits().back());
    if (form == nullptr)
        return false;
    QMenu *sp = form->chartRightClick(QPoint(10, 10), false);
    QAction *multi = menuItem(sp, QStringLiteral("multi peak fit"));
    if (multi == nullptr)
        return false;
    multi->trigger();
    const corvix::PeakFitModel &m = form->model();
    const double p = m.Positions.at(0), w = std::max(m.Common[2], 1e-6);
    QCustomPlot *chart = form->chart();
    for (double offset : {-w, -0.5 * w, 0.5 * w, w}) {
        const double y = chart->yAxis->range().center();
        QMenu *mp = form->chartRightClick(
            QPoint(int(chart->xAxis->coordToPixel(p + offset)), int(chart->yAxis->coordToPixel(y))), false);
        if (QAction *add = menuItem(mp, QStringLiteral("add peak (")))
            add->trigger();
    }
    // The window's own refit on every redraw, timed: the same call, wrapped.
    QObject::disconnect(&display, &corvix::TSpectrumDisplay::redrawn, form, nullptr);
    QObject::connect(&display, &corvix::TSpectrumDisplay::redrawn, form, [form, &fitMs] {
        const int64_t t0 = nowNs();
        form->fit();
        fitMs.push_back(double(nowNs() - t0) * 1e-6);
    });
    return form->model().peakCount() == 5;
}

struct Phase
{
    Stats latencyMs, fitMs;
    size_t published = 0;
    bool fitOpen = false;
};

Phase viewerPhase(const std::string &folder, int writes, bool withFit)
{
    Phase out;
    Sim sim;
    if (!startSim(folder, writes, sim)) {
        corvix::bench::closeSim(sim);
        return out;
    }
    corvix::V = corvix::TViewerGlobals{};
    corvix::TMainForm::Options o;
    o.SettingsPath = folder + "/CorvixViewer.ini";
    std::ofstream(o.SettingsPath, std::ios::binary) << "[MainForm]\r\nCloseRecorderOnExit=0\r\n";
    o.Arguments = {"corvix-viewer"};
    o.Terminate = [] {};
    corvix::TMainForm form(std::make_unique<corvix::AcquisitionRecorderLink>(), std::move(o));
    new corvix::FileSourceController(form);
    auto *live = new corvix::LiveSourceController(form);
    corvix::registerDisplays(form);
    corvix::TSpectrumDisplay::setPeakFitWindowFactory(
        [](corvix::TSpectrumDisplay &d, corvix::SpectrumTrace t) -> QWidget * {
            return new corvix::TPeakFitForm(d, t);
        });
    form.show();
    for (int i = 0; i < 300 && !form.FirstTickDone(); ++i)
        QTest::qWait(10);
    auto *display = qobject_cast<corvix::TSpectrumDisplay *>(form.openChild(corvix::ChildKind::Spectrum));
    if (display == nullptr) {
        corvix::bench::closeSim(sim);
        return out;
    }
    corvix::V.MaxUpdateFrequency = 20;
    corvix::V.FitRangeLo = corvix::V.FitRangeHi = 40;

    std::vector<double> latency, fitMs;
    bool setUp = false;
    live->setDisplayUpdateObserver([&] {
        latency.push_back(double(nowNs() - __atomic_load_n(&sim.header->publishTimeNs, __ATOMIC_ACQUIRE)) *
                          1e-6);
        if (setUp)
            return;
        setUp = true;
        // The display fits the strongest peak in view from the first spectrum on.
        if (auto *box = display->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"));
            !box->isChecked())
            box->click();
        if (withFit)
            out.fitOpen = setUpFit(*display, fitMs);
    });
    live->AcquisitionStartExecute(); // follows until the acquisition ends
    out.published = size_t(writes) * 10;
    // The first buf is shown when the acquisition loop has just set itself up.
    if (!latency.empty())
        latency.erase(latency.begin());
    out.latencyMs = stats(latency);
    out.fitMs = stats(fitMs);
    corvix::bench::closeSim(sim);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const int bufs = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 60;
    const int writes = (bufs + 9) / 10;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/corvix-fitwin-bench-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    setenv("CORVIX_SESSION", ("fitwin-bench-" + std::to_string(getpid())).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    int qargc = 1;
    char arg0[] = "bench_fitwin_live";
    char *qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("100 000 samples, 10 spectra/s, MaxUpdateFrequency 20, %d bufs per phase\n", writes * 10);
    // One short round of each first, so both measured phases find the same warm caches.
    viewerPhase(folder, 1, false);
    viewerPhase(folder, 1, true);
    const Phase peer = viewerPhase(folder, writes, false);
    const Phase fit = viewerPhase(folder, writes, true);
    for (const auto &[name, p] :
         {std::pair{"peer (display fit only)", &peer}, std::pair{"with 5-peak fit window", &fit}})
        std::printf(
            "%-24s: %zu of %zu bufs shown (%zu missed); publish -> redrawn median %.2f ms, p99 %.2f ms\n",
            name, p->latencyMs.n + 1, p->published, p->published - std::min(p->published, p->latencyMs.n + 1),
            p->latencyMs.median, p->latencyMs.p99);
    if (!fit.fitOpen)
        std::printf("the fit window could not be set up\n");
    std::printf("5-peak refit per redraw: median %.2f ms, max %.2f ms (%zu refits)\n", fit.fitMs.median,
                fit.fitMs.max, fit.fitMs.n);
    if (peer.latencyMs.median > 0)
        std::printf("ratio with fit / peer: latency median %.2f, p99 %.2f; bufs shown %.3f\n",
                    fit.latencyMs.median / peer.latencyMs.median, fit.latencyMs.p99 / peer.latencyMs.p99,
                    double(fit.latencyMs.n + 1) / double(std::max<size_t>(peer.latencyMs.n + 1, 1)));
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
