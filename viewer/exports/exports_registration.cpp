// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports_registration.h"

#include "data_file_access.h"
#include "export_andi_form.h"
#include "export_mdf_form.h"
#include "export_mobility_form.h"
#include "export_mzml_form.h"
#include "export_nist_form.h"
#include "main_form.h"

#include <QAction>
#include <QMessageBox>
#include <memory>
#include <type_traits>

namespace corvix {

namespace {

// Each use gets a new dialog, shown modally and freed when it closes.
template <class Dialog, class... Args> void connectDialog(TMainForm &form, const char *action, Args &...args)
{
    // The action is looked up by object name. Without it the export is simply not offered.
    QAction *a = form.findChild<QAction *>(QString::fromLatin1(action));
    if (!a)
        return;
    // args are captured by reference, so the values passed in must outlive the form;
    // registerExports passes a static.
    QObject::connect(a, &QAction::triggered, &form, [&form, &args...] {
        // This blocks a second export and any export during acquisition.
        if (form.ExportRunning || form.AcqLoopRunning)
            return;
        // The mobility export needs an open data file; without one it shows a warning instead of
        // opening.
        if (std::is_same_v<Dialog, TExportMobilityForm> && form.DataFileName.empty()) {
            QMessageBox::warning(&form, QStringLiteral("Export mobility data"), QStringLiteral("No data!"));
            return;
        }
        // The unique_ptr frees the dialog when exec returns.
        auto dialog = std::make_unique<Dialog>(form, args..., &form);
        dialog->exec();
    });
    form.setActionAvailable(a, true);
}

} // namespace

void registerExports(TMainForm &form)
{
    // One access object is shared by every dialog that takes it and lasts for the life of the
    // program.
    static DataFileAccess access; // the plain library calls
    connectDialog<TExportMdfForm>(form, "ExportMdf", access);
    connectDialog<TExportAndiForm>(form, "ExportAndi", access);
    connectDialog<TExportMzmlForm>(form, "ExportMzml", access);
    connectDialog<TExportNistForm>(form, "ExportNist");
    connectDialog<TExportMobilityForm>(form, "ExportMobility", access);
}

} // namespace corvix
