// SPDX-License-Identifier: GPL-3.0-or-later
#include "instrument_registration.h"

#include "main_form.h"
#include "tof_tuning_display.h"

#if CORVIX_WITH_KVS
#include "kvs_remote_control.h"
#endif

namespace corvix {

void registerInstrument(TMainForm &form)
{
    // TOF tuning display
    form.setChildFactory(ChildKind::TofTuning, [](TMainForm &f) -> QWidget * {
        return new TTuningDisplay(f.Cache, [&f] { return f.DataFileName; });
    });

    // Power-supply remote control
#if CORVIX_WITH_KVS
    form.setChildFactory(ChildKind::Kvs, [](TMainForm &f) -> QWidget * {
        // KvsModules.ini sits beside the settings file.
        auto *w = new TKvsForm(kvs::kvsModulesPath(f.settingsPath()), QDBusConnection::sessionBus());
        // Shutdown ends the process without closing windows: say goodbye then too.
        QObject::connect(&f, &TMainForm::aboutToTerminate, w, &TKvsForm::announceLeaving);
        return w;
    });
#endif
}

} // namespace corvix
