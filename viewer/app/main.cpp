// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-viewer: the main window inside a Qt application; it runs until the main window ends the
// process.
#include "acquisition_recorder_link.h"
#include "command_line.h"
#include "ini_file_unit.h"
#include "main_form.h"
#include "termination_signals.h"
#include "vector_state.h"

#if CORVIX_WITH_FILE_SOURCE
#include "file_prefetch.h"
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
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

QStringList rawArguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

int answer(corvix::CommandLineRequest request)
{
    if (request == corvix::CommandLineRequest::Help)
        std::fputs(corvix::kViewerUsage, stdout);
    else
        std::printf("Corvix Viewer %s\n", corvix::viewerVersionText().c_str());
    return 0;
}

// Qt's painting leaves the upper vector halves in use after its AVX2 fills; cleared after every
// event, so that the program's own code that runs next (a refresh reading the file) is not slowed
// by them (vector_state.h).
class ViewerApplication : public QApplication
{
  public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool handled = QApplication::notify(receiver, event);
        corvix::clearUpperVectorHalves();
        return handled;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Answered before Qt starts, so they work without a display and never open a window.
    const corvix::CommandLineRequest early = corvix::earlyCommandLineRequest(rawArguments(argc, argv));
    if (early != corvix::CommandLineRequest::Run)
        return answer(early);

    ViewerApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvix Viewer"));

    // Qt has already taken its own options (-platform, ...) out of the argument list.
    const corvix::CommandLine line = corvix::parseCommandLine(QApplication::arguments());
    if (line.Request == corvix::CommandLineRequest::Error) {
        std::fprintf(stderr, "corvix-viewer: %s\nTry 'corvix-viewer --help'.\n", qPrintable(line.Error));
        return 2;
    }
    if (line.Request != corvix::CommandLineRequest::Run)
        return answer(line.Request);

    // Installed before the window exists, so an early SIGTERM still takes the orderly way out.
    corvix::TerminationSignals termination;

    corvix::TMainForm::Options options;
    const std::string settingsPath =
        corvix::settingsFilePath(QFile::encodeName(QApplication::applicationDirPath()).toStdString());
    options.SettingsPath = settingsPath;
    options.Arguments.push_back(QFile::encodeName(QApplication::arguments().value(0)).toStdString());
    if (!line.File.isEmpty()) {
        // Told here only: the window opens without a file and says nothing.
        if (const auto problem = corvix::fileArgumentProblem(line.File))
            std::fprintf(stderr, "%s\n", qPrintable(*problem));
        options.Arguments.push_back(QFile::encodeName(line.File).toStdString());
    }

    // Work the window needs is done on a second thread while this one looks up the window icon
    // (its first theme lookup parses the icon theme's index) and builds the window, in the order it
    // is needed: the image format plugins, which the first image read loads and asks in turn (the
    // toolbar's icons), Qt's font database, filled with fontconfig's list of every installed font
    // (a few ms), which the first widget needs, then the file of the command line, opened for the
    // first tick (file_prefetch). One after the other, not side by side, so that the font database
    // is ready when the window needs it. The plugin loader and the font database are made for use
    // from any thread: both serialize their users (the loader hands its plugins to the main
    // thread), so a first image or font this thread needs early waits for them. The library reads
    // the locale and environment Qt has set by now.
    const std::string prefetchPath = line.File.isEmpty() ? std::string() : options.Arguments.back();
    std::jthread warmUp([prefetchPath] {
        QBuffer none;
        (void)QImageReader(&none, "png").canRead();
        (void)QFontDatabase::families();
#if CORVIX_WITH_FILE_SOURCE
        if (!prefetchPath.empty())
            corvix::startFilePrefetch(prefetchPath);
#else
        (void)prefetchPath;
#endif
    });

    // The launcher entry and icon of the desktop (Wayland finds the window's icon through it).
    QGuiApplication::setDesktopFileName(QStringLiteral("corvix-viewer"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("corvix-viewer"),
                                                 QIcon(QStringLiteral(":/icons/corvix-viewer.svg"))));
    corvix::TMainForm form(std::make_unique<corvix::AcquisitionRecorderLink>(), std::move(options));
#if CORVIX_WITH_FILE_SOURCE
    auto *files = new corvix::FileSourceController(form); // owned by the window
    // Every file that opened, however it was asked for, goes to the top of "Recent files".
    QObject::connect(files, &corvix::FileSourceController::fileOpened, &form,
                     [&form] { form.addRecentFile(form.DataFileName); });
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
    // The stored size and place before the window maps: the first tick, which applies the
    // settings, then finds them in force, and the window is laid out and painted once.
    const corvix::WindowGeometry stored = corvix::IniFileUnit(settingsPath).mainGeometry();
    form.setMainGeometry(stored.PosX, stored.PosY, stored.Width, stored.Height);
    // The prefetch has started before the first tick, which takes it.
    warmUp.join();
    form.show();
    const int status = QApplication::exec();
#if CORVIX_WITH_FILE_SOURCE
    corvix::waitForFilePrefetch();
#endif
    return status;
}
