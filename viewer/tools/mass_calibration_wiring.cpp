// SPDX-License-Identifier: GPL-3.0-or-later
#include "mass_calibration_wiring.h"

#include "acquisition.h"
#include "datafile.h"
#include "file_source_controller.h"
#include "main_form.h"
#include "progress_form.h"
#include "spectrum_display.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <memory>

namespace corvix {

namespace {

// Searches only the form's direct children and returns the first FileSourceController found, or
// null when the form has none.
FileSourceController *fileSource(TMainForm &form)
{
    return form.findChild<FileSourceController *>(QString(), Qt::FindDirectChildrenOnly);
}

// One host per main window, owned by it and found by name.
class HostHolder : public QObject
{
  public:
    // Parented to the form, so Qt deletes the holder, and the host inside it, together with the
    // window the host refers to.
    explicit HostHolder(TMainForm &form) : QObject(&form), host(form)
    {
        setObjectName(QStringLiteral("MassCalibHost"));
    }
    MainFormMassCalibHost host;
};

// Looks the holder up by its object name and creates it on first use, so every call for one window
// returns the same host and the same fallback point list.
MainFormMassCalibHost &hostOf(TMainForm &form)
{
    auto *holder = dynamic_cast<HostHolder *>(
        form.findChild<QObject *>(QStringLiteral("MassCalibHost"), Qt::FindDirectChildrenOnly));
    if (holder == nullptr)
        holder = new HostHolder(form);
    return holder->host;
}

} // namespace

// Chooses the store on each call: the controller's list when a file source exists, else the host's
// own vector.
std::vector<TMassCalibPoint> &MainFormMassCalibHost::points()
{
    if (FileSourceController *fs = fileSource(m_form))
        return fs->massCalibPoints();
    return m_points;
}

std::string MainFormMassCalibHost::dataFileName() const
{
    return m_form.DataFileName;
}

bool MainFormMassCalibHost::fileDataValid() const
{
    // An empty file name counts as no valid data, even with the form's flag set.
    return m_form.FileDataValid && !m_form.DataFileName.empty();
}

bool MainFormMassCalibHost::recorderRunning()
{
    return VmCorvixRunning() != 0;
}

int MainFormMassCalibHost::setRecorderCalibration(int32_t mode, const PointArrays &p)
{
    // The count comes from Masses alone, so Timebins, Weights and Labels must each hold at least
    // that many entries.
    return VmSetMassCalibEx(mode, 0, nullptr, static_cast<int>(p.Masses.size()), p.Masses.data(),
                            p.Timebins.data(), p.Weights.data(), p.Labels.data());
}

void MainFormMassCalibHost::reloadDataFile(const std::string &path)
{
    if (FileSourceController *fs = fileSource(m_form))
        fs->LoadHdfFile(path);
}

void MainFormMassCalibHost::rebuildProfileComboBoxes()
{
    m_form.RebuildProfileComboBoxes();
}

void MainFormMassCalibHost::refreshAll()
{
    // Set before Refresh so that the refresh sees it.
    m_form.ForceRefill = true;
    m_form.Refresh();
}

int MainFormMassCalibHost::recreatePeakData(const std::string &path)
{
    // The progress window lives on this stack frame and is passed to the library as the callback's
    // context, so it only has to outlive this synchronous call.
    TProgressForm progress(QStringLiteral("Creating peak dataset..."));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        progress.move(screen->availableGeometry().center() - progress.rect().center());
    progress.show();
    return VmChangePeakTableFromFile2(path.c_str(), path.c_str(), 1, &TProgressForm::callback, &progress);
}

void registerMassCalibration(TMainForm &form)
{
    // Created here so the slot can capture it by reference; it lives as long as the form, which is
    // also the connection's context object.
    MainFormMassCalibHost &host = hostOf(form);
    if (auto *action = form.findChild<QAction *>(QStringLiteral("ShowMassCalibDialog"))) {
        QObject::connect(action, &QAction::triggered, &form, [&form, &host] {
            (void)form;
            TMassCalibForm dialog(host, &form);
            dialog.exec();
        });
        // The menu item is made available only when the action exists.
        form.setActionAvailable(action, true);
    }
    // Set once for every spectrum display; each finds the main window it lives in.
    TSpectrumDisplay::setMassSetHandler([](TSpectrumDisplay &display) {
        // The handler is shared by all displays, so it walks up the parent chain to the nearest
        // TMainForm; a display outside any main window opens nothing.
        TMainForm *owner = nullptr;
        for (QWidget *w = display.parentWidget(); w != nullptr && owner == nullptr; w = w->parentWidget())
            owner = qobject_cast<TMainForm *>(w);
        if (owner == nullptr)
            return;
        TMassCalibForm dialog(hostOf(*owner), &display);
        const SpectrumFitState &fit = display.fitState();
        const SpectrumTrace t = display.evaluatedTrace();
        // Both second-trace variants mark the fitted point as belonging to the second spectrum.
        const bool second = t == SpectrumTrace::Combined2 || t == SpectrumTrace::Average2;
        dialog.addSpectrumFitPoint(fit.FitMass, fit.FitTof, fit.FitArea, second);
        dialog.exec();
    });
}

} // namespace corvix
