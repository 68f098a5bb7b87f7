// SPDX-License-Identifier: GPL-3.0-or-later
#include "instrument_registration.h"

#include "main_form.h"

#if CORVIX_WITH_KVS
#include "kvs_remote_control.h"
#endif

namespace corvix {

void registerInstrument(TMainForm &form)
{
    (void)form;

    // TOF tuning display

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
