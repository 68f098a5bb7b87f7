// SPDX-License-Identifier: GPL-3.0-or-later
#include "props_registration.h"

#include "acquisition.h"
#include "log_entry_dialog.h"
#include "main_form.h"
#include "properties_window.h"
#include "registered_data_display.h"
#include "viewer_globals.h"

#include <QAction>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace corvix {

namespace {

// The main window's centre for a window of that size.
void centreOn(QWidget *w, const QWidget *on)
{
    const QRect r = on->frameGeometry();
    w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
}

struct PropsState
{
    QPointer<TFileInfoForm> Properties;
    // The target of the next add-log-entry dialog the factory makes.
    LogEntryTarget NextTarget;
    // The modifiers of the mouse release that clicked the log-entry button.
    Qt::KeyboardModifiers ReleaseModifiers;
    bool ReleaseSeen = false;
};

// Remembers the modifiers of the release that makes the click: the button acts on mouse-up.
class ReleaseModifiers : public QObject
{
  public:
    ReleaseModifiers(std::shared_ptr<PropsState> state, QObject *parent)
        : QObject(parent), m_state(std::move(state))
    {
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_state->ReleaseModifiers = static_cast<QMouseEvent *>(event)->modifiers();
            m_state->ReleaseSeen = true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::shared_ptr<PropsState> m_state;
};

void showProperties(TMainForm &form, PropsState &state)
{
    delete state.Properties.data();
    auto *w = new TFileInfoForm(form.DataFileName, V, &form);
    state.Properties = w;
    centreOn(w, &form);
    if (form.DataFileName.empty()) {
        // The live properties stay open beside the acquisition.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        return;
    }
    w->exec();
    delete w;
}

void openLogEntryDialog(TMainForm &form, PropsState &state, LogEntryTarget target)
{
    // One dialog at a time: a second click replaces the first.
    delete form.child(ChildKind::AddLogEntry);
    state.NextTarget = std::move(target);
    form.openChild(ChildKind::AddLogEntry);
}

void logEntryButtonReleased(TMainForm &form, PropsState &state, Qt::KeyboardModifiers modifiers)
{
    if (form.AcqLoopRunning) {
        TAcqDescriptor d{};
        const int64_t t0 = VmGetDescriptor(&d) == VM_SUCCESS ? d.AcquisitionTimeZero : 0;
        openLogEntryDialog(form, state, {true, std::string(), t0});
        return;
    }
    if (form.DataFileName.empty()) {
        QMessageBox::warning(&form, form.windowTitle(), QStringLiteral("No HDF5 data available"));
        return;
    }
    const int64_t t0 = int64_t(std::min<uint64_t>(V.AcquisitionTimeZero, uint64_t(INT64_MAX)));
    if (modifiers & Qt::ShiftModifier) {
        openLogEntryDialog(form, state, {false, form.DataFileName, t0});
        return;
    }
    TLogDisplayFrm log(fileLogText(form.DataFileName), &form);
    centreOn(&log, &form);
    log.exec();
}

} // namespace

void registerPropertiesAndLog(TMainForm &form)
{
    auto state = std::make_shared<PropsState>();

    if (QAction *show = form.findChild<QAction *>(QStringLiteral("ShowProperties"))) {
        QObject::connect(show, &QAction::triggered, &form, [&form, state] { showProperties(form, *state); });
        form.setActionAvailable(show, true);
    }

    form.setChildFactory(ChildKind::RegisteredData, [](TMainForm &f) -> QWidget * {
        return new TRegDataSourceForm(V.RegDataSources, &f);
    });

    form.setChildFactory(ChildKind::AddLogEntry, [state](TMainForm &f) -> QWidget * {
        const LogEntryTarget target = state->NextTarget;
        auto added = [&f, target](int64_t stamp, const std::string &text) {
            // Kept with the current data only: the dialog may outlive the file it was opened for.
            const bool current = target.Acquisition ? f.AcqLoopRunning : f.DataFileName == target.Path;
            if (current && stamp >= 0)
                f.AcquisitionLog.push_back({uint64_t(stamp), text});
        };
        auto *dialog = new TAddLogEntryForm(target, added, &f);
        centreOn(dialog, &f);
        return dialog;
    });

    QPushButton *button = form.AddLogEntryButton;
    button->installEventFilter(new ReleaseModifiers(state, button));
    QObject::connect(button, &QPushButton::clicked, &form, [&form, state] {
        // A click by keyboard has no release of its own: the keys held now count.
        const Qt::KeyboardModifiers modifiers =
            state->ReleaseSeen ? state->ReleaseModifiers : QGuiApplication::keyboardModifiers();
        state->ReleaseSeen = false;
        logEntryButtonReleased(form, *state, modifiers);
    });
    form.setAddLogEntryAvailable(true);
}

} // namespace corvix
