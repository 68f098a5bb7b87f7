// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-viewer: the main window inside a Qt application; it runs until the main window ends the
// process.
#include "acquisition_recorder_link.h"
#include "ini_file_unit.h"
#include "main_form.h"
#include "termination_signals.h"

#if CORVIX_WITH_FILE_SOURCE
#include "file_source_controller.h"
#include "live_source_controller.h"
#endif
#if CORVIX_WITH_DISPLAYS
#include "main_form_host.h"
#endif
#if CORVIX_WITH_TOOLS
#include "tools_registration.h"
#endif
#if CORVIX_WITH_INSTRUMENT
#include "instrument_registration.h"
#endif
#if CORVIX_WITH_EXPORTS
#include "exports_registration.h"
#endif

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // Answered before Qt starts, so they work without a display and never open a window.
    switch (corvix::commandLineRequest(std::vector<std::string>(argv, argv + argc))) {
    case corvix::CommandLineRequest::Help:
        std::fputs(corvix::kViewerUsage, stdout);
        return 0;
    case corvix::CommandLineRequest::Version:
        std::printf("Corvix Viewer %s\n", corvix::viewerVersionText().c_str());
        return 0;
    case corvix::CommandLineRequest::Run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvix Viewer"));

    // Installed before the window exists, so an early SIGTERM still takes the orderly way out.
    corvix::TerminationSignals termination;

    corvix::TMainForm::Options options;
    options.SettingsPath =
        corvix::settingsFilePath(QFile::encodeName(QApplication::applicationDirPath()).toStdString());
    // Qt has already taken its own options (-platform, ...) out of the argument list.
    for (const QString &arg : QApplication::arguments())
        options.Arguments.push_back(QFile::encodeName(arg).toStdString());

    corvix::TMainForm form(std::make_unique<corvix::AcquisitionRecorderLink>(), std::move(options));
#if CORVIX_WITH_FILE_SOURCE
    new corvix::FileSourceController(form); // owned by the window
    // The running acquisition; hands finished files to the above.
    auto *live = new corvix::LiveSourceController(form);
#endif
#if CORVIX_WITH_DISPLAYS
#if CORVIX_WITH_FILE_SOURCE
    corvix::registerDisplays(form,
                             {[live] { return live->liveFill().segmentAverageCount(); },
                              [live] { live->liveFill().resetSegmentAverage(); },
                              [live] { return int64_t(live->liveFill().descriptor().TotalBufsProcessed); }});
#else
    corvix::registerDisplays(form);
#endif
#endif
#if CORVIX_WITH_TOOLS
    corvix::registerTools(form);
#endif
#if CORVIX_WITH_INSTRUMENT
    corvix::registerInstrument(form);
#endif
#if CORVIX_WITH_EXPORTS
    corvix::registerExports(form);
#endif
    QObject::connect(&termination, &corvix::TerminationSignals::terminationRequested, &form,
                     [&form](int) { form.requestExit(); });
    form.show();
    return QApplication::exec();
}
