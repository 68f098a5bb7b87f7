// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_source_controller.h"

#include "acquisition.h"
#include "data_cache.h"
#include "debug_output.h"
#include "file_copy.h"
#include "file_prefetch.h"
#include "image_fold.h"
#include "keep_data_dialog.h"
#include "live_file_trash.h"
#include "main_form.h"
#include "message_box.h"
#include "neighbour_files.h"
#include "progress_form.h"
#include "up_down_buttons.h"
#include "viewer_globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <filesystem>

namespace corvix {

namespace {

// Interprets library and path text in the local 8-bit encoding.
QString local(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

// Paths from dialogs and drops are turned into file-system bytes for the std::string API of the
// loader and the library.
std::string narrow(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Moves the form's centre onto the main window's centre.
void centreOn(QWidget *w, const QWidget *on)
{
    // adjustSize first, so the width and height used for centring are final.
    w->adjustSize();
    const QPoint centre = on->mapToGlobal(on->rect().center());
    w->move(centre - QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

// The fill and the loader both work through the one m_access object. The message, question,
// keep-data and recording callbacks are held as members, and the form is given fillFromFile and
// LoadHdfFile as its file hooks.
FileSourceController::FileSourceController(TMainForm &form)
    : QObject(&form), m_form(form), m_fill(m_access), m_loader(m_access, *this)
{
    setObjectName(QStringLiteral("FileSource"));
    m_message = [this](const QString &text) {
        showMessageBox(&m_form, messageKindOf(text.toStdString()), text);
    };
    m_question = [this](const QString &text) {
        // The default button is No, so a dismissed warning does not go ahead.
        return QMessageBox::warning(&m_form, QStringLiteral("Warning"), text,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    m_keepData = [this] {
        TKeepDataDialog dialog(&m_form);
        centreOn(&dialog, &m_form);
        return dialog.exec();
    };
    m_recording = []() -> std::string {
        // There is no recorded file in viewer-only mode, while no acquisition runs, or when the
        // descriptor cannot be read.
        if (V.ViewerOnly || !VmDaqActive())
            return std::string();
        TAcqDescriptor d{};
        if (VmGetDescriptor(&d) != VM_SUCCESS)
            return std::string();
        // Terminates the fixed-size name in case the library filled it completely.
        d.CurrentDataFile[sizeof(d.CurrentDataFile) - 1] = 0;
        return d.CurrentDataFile;
    };

    form.setFileFill([this](TMainForm &) { fillFromFile(); });
    form.setDataFileOpener([this](TMainForm &, const std::string &path) { LoadHdfFile(path); });

    form.setActionAvailable(form.OpenHDF1, true);
    // These actions are shown but stay disabled until a file is loaded (finishLoad,
    // setFileActions).
    for (QAction *a : {form.OpenPreviousHDF, form.OpenNextHDF, form.CloseHDF, form.SaveCopyAs}) {
        form.setActionAvailable(a, true);
        a->setEnabled(false);
    }
    connect(form.OpenHDF1, &QAction::triggered, this, &FileSourceController::OpenHdfExecute);
    connect(form.OpenPreviousHDF, &QAction::triggered, this, [this] { OpenNeighbourFile(-1); });
    connect(form.OpenNextHDF, &QAction::triggered, this, [this] { OpenNeighbourFile(1); });
    connect(form.CloseHDF, &QAction::triggered, this, &FileSourceController::CloseHdfExecute);
    connect(form.SaveCopyAs, &QAction::triggered, this, &FileSourceController::SaveCopyAsExecute);

    form.setAcceptDrops(true);
    // The filter handles drag and drop on the main window; see eventFilter.
    form.installEventFilter(this);
}

FileSourceController::~FileSourceController() = default;

// ---------------------------------------------------------------------------------------------
// Opening

void FileSourceController::LoadHdfFile(const std::string &path)
{
    FileLoadTarget target{m_form.DataFileName, m_form.FileDataValid, m_form.ForceRefill, m_massCalibPoints};
    // The file of the command line may have been opened while the windows were built.
    m_controls = m_loader.load(path, V, target, m_fill, takeFilePrefetch(path));
    // The loader can switch busy on through the host interface. It is switched off here, before
    // either outcome.
    if (m_busy)
        setBusy(false);
    // The previous file was closed before this one was tried: a failed open leaves no file.
    if (!m_controls.Loaded) {
        showNoFile();
        return;
    }
    finishLoad(m_controls);
}

void FileSourceController::showNoFile()
{
    // Releases the library's handles before the state is reset. This is shared by Close, a failed
    // load and a failed allocation.
    m_access.closeAll();
    m_form.DataFileName.clear();
    // No fill may work on an empty path.
    m_form.FileDataValid = false;
    m_controls = FileLoadResult{};
    clearFileData(V, m_form.Cache);
    // Forgets the remembered indices, so the next file's first fill reads every block.
    m_fill.fileLoaded();
    m_form.TofSpectrumSum = 0;
    m_form.AcquisitionLog.clear();
    m_log.clear();
    m_form.setDataSourceText(QStringLiteral("none"));
    m_form.setFileActions({});
    m_form.RebuildProfileComboBoxes();
    m_form.UpdateDisplays();
    emit fileClosed();
}

void FileSourceController::finishLoad(const FileLoadResult &r)
{
    setBusy(true);
    // Controls the open file allows.
    if (QWidget *spectrum = m_form.child(ChildKind::Spectrum)) {
        // Raw-channel boxes that the file cannot serve are disabled and also unchecked, so no
        // display keeps asking for them.
        const std::pair<const char *, bool> boxes[] = {{"Ch1CheckBox", r.Ch1Raw}, {"Ch2CheckBox", r.Ch2Raw}};
        for (const auto &[name, enabled] : boxes)
            if (auto *box = spectrum->findChild<QCheckBox *>(QLatin1String(name))) {
                box->setEnabled(enabled);
                if (!enabled)
                    box->setChecked(false);
            }
    }
    // Both disabled means no neighbour step has set them yet. A step that reached the last file
    // (next off, previous on) keeps its setting.
    if (!m_form.OpenPreviousHDF->isEnabled() && !m_form.OpenNextHDF->isEnabled())
        setPreviousNext(true, true);
    m_form.setFileActions({true, r.EditPeakTable, r.ExportData});

    m_form.RebuildProfileComboBoxes();
    const MainFormDisplay::ImageFold fold = imageFoldOf(m_form);
    // The image fold gives the image size the arrays are allocated for.
    if (!AllocateDynamicArrays(m_form.Cache, V, fold.Width, fold.Height)) {
        setBusy(false);
        m_message(QString::fromLatin1(kAllocationFailureText));
        // Arrays that could not be sized must not be filled: the file is not shown at all.
        showNoFile();
        return;
    }
    V.ApplyAvgToSpectrum = false;
    // Every remembered index forgotten before the boxes switch off: the first refresh they cause
    // reads everything, later ones only what changed since.
    m_fill.fileLoaded();
    // Together with fileLoaded(), this makes the first refresh read everything.
    m_form.ForceRefill = true;
    for (QCheckBox *box : {m_form.SegmentAvgCheckBox, m_form.BufAvgCheckBox, m_form.WriteAvgCheckBox})
        box->setChecked(false);
    m_form.Refresh();
    // The peak of profile 1 may have moved to a new index in this peak table.
    m_form.CurrPeakUpDown->setPosition(V.CurrentPeak);

    // New data in a spectrum display that has not shown file data yet: scale everything to it.
    QWidget *spectrum = m_form.child(ChildKind::Spectrum);
    // Rescales only the first time a given spectrum window shows file data. Later files keep the
    // user's scaling in that same window.
    if (spectrum && m_scaledSpectrum != spectrum) {
        m_scaledSpectrum = spectrum;
        m_form.RescaleAllDisplays();
    }
    setBusy(false);
    emit fileOpened();
}

void FileSourceController::setPreviousNext(bool previous, bool next)
{
    m_form.OpenPreviousHDF->setEnabled(previous);
    m_form.OpenNextHDF->setEnabled(next);
}

void FileSourceController::OpenHdfExecute()
{
    QFileDialog dialog(&m_form);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("h5"));
    dialog.setNameFilter(QStringLiteral("Velmar HDF5 (*.H5 *.h5)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    LoadHdfFile(narrow(dialog.selectedFiles().first()));
}

void FileSourceController::OpenNeighbourFile(int direction)
{
    // Does nothing without an open file or when there is no neighbour in that direction.
    if (m_form.DataFileName.empty())
        return;
    const NeighbourStep step = neighbourFile(m_form.DataFileName, direction);
    if (!step.Found)
        return;
    // The buttons follow the step even if the file vanished in the meantime and is not loaded.
    setPreviousNext(step.EnablePrevious, step.EnableNext);
    std::error_code ec;
    if (std::filesystem::exists(step.Path, ec))
        LoadHdfFile(step.Path);
}

// ---------------------------------------------------------------------------------------------
// Closing and copying

void FileSourceController::CloseHdfExecute()
{
    showNoFile();
}

void FileSourceController::SaveCopyAsExecute()
{
    if (m_form.DataFileName.empty())
        return;
    QFileDialog dialog(&m_form, QStringLiteral("Save a copy of the current data file"));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("h5"));
    dialog.setNameFilter(QStringLiteral("Velmar HDF5 (*.H5 *.h5)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveCopyTo(narrow(dialog.selectedFiles().first()));
}

void FileSourceController::saveCopyTo(const std::string &target)
{
    // copyDataFile tells the open file itself apart from other failures, so each case gets its own
    // message.
    switch (copyDataFile(m_access, m_form.DataFileName, target)) {
    case FileCopyResult::Copied:
        m_message(QStringLiteral("Data file successfully copied"));
        break;
    case FileCopyResult::SameFile:
        m_message(QStringLiteral("Copy operation failed.\nThe target is the open data file itself."));
        break;
    case FileCopyResult::Failed:
        m_message(QStringLiteral("Copy operation failed."));
        break;
    }
}

void FileSourceController::recordedFileAtAcquisitionEnd(const std::string &file, int64_t bufsCompleted,
                                                        int32_t nbrBufs)
{
    std::error_code ec;
    // Acts only when the option is on, the file is a regular file, and every buf completed: 9 of
    // 10 bufs does nothing.
    if (!V.OpenDataFileOnDaqEnd || file.empty() || !std::filesystem::is_regular_file(file, ec) ||
        bufsCompleted < nbrBufs)
        return;
    bool keep = true;
    if (!V.AlwaysKeepDataFile)
        keep = m_keepData() != TKeepDataDialog::Discard;
    // The menu item is set from V.AlwaysKeepDataFile after the question.
    m_form.AlwaysKeepDataFileItem->setChecked(V.AlwaysKeepDataFile);
    if (keep) {
        LoadHdfFile(file);
        V.DaqState = 1;
    } else {
        // The library lets go of the file first. Where the file went is worth saying: the trash
        // of another file system, or nowhere when no trash could be set up.
        m_access.closeAll();
        // The file must be closed by the library before it can be moved.
        const TrashMove moved = moveFileToTrash(file);
        if (moved.Moved) {
            m_form.setDataSourceText(QStringLiteral("data file moved to recycle bin"));
            m_form.showHint(QStringLiteral("Moved ") + local(file) + QStringLiteral(" to ") +
                            local(moved.Location));
        } else {
            debugOut("TMainForm::AcquisitionEnded: could not move " + file + " to the trash: " + moved.Error);
            m_form.setDataSourceText(QStringLiteral("data file kept: moving it to the recycle bin failed"));
            m_form.showHint(local(file) + QStringLiteral(" was not moved to the trash (") +
                            local(moved.Error) + QStringLiteral("); it is at ") + local(moved.Location));
        }
    }
    m_form.UpdateStatus();
}

// ---------------------------------------------------------------------------------------------
// The fill

void FileSourceController::fillFromFile()
{
    FileFillWindows w;
    // The fill skips the blocks of windows that are closed, so the open windows are looked up anew
    // on each fill.
    w.SpectrumDisplayOpen = m_form.child(ChildKind::Spectrum) != nullptr;
    QWidget *segment = m_form.child(ChildKind::Segment);
    w.SegmentDisplayOpen = segment != nullptr;
    if (segment)
        if (auto *box = segment->findChild<QCheckBox *>(QStringLiteral("AverageCheckBox")))
            w.SegmentAllData = box->isChecked();
    w.ImageDisplayOpen = m_form.child(ChildKind::Image) != nullptr;

    // The parser object is passed again on each fill, so the fill never works with a stale
    // pointer.
    m_fill.setMathTraceHook(m_form.MathTraceParsers.get());
    if (m_form.MathTracesChanged) {
        m_fill.mathTracesChanged();
        m_form.MathTracesChanged = false;
    }
    // Captured before the fill, which may change ForceRefill through the target's reference.
    const bool force = m_form.ForceRefill;
    FileFillTarget target{m_form.Cache, m_form.TofSpectrumSum, m_log, m_form.ForceRefill};
    m_fill.fill(m_form.DataFileName, V, target, w);
    // The log is only re-read on a forced fill, so only then is it copied to the form.
    if (force) {
        m_form.AcquisitionLog.clear();
        for (const FileLogEntry &e : m_log)
            m_form.AcquisitionLog.push_back({e.TimeStamp, e.Text});
    }
}

// ---------------------------------------------------------------------------------------------
// Files dropped on the window

bool FileSourceController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_form)
        return false;
    // The first local-file URL in the data is used; any other URLs are ignored.
    const auto localFile = [](const QMimeData *mime) -> QString {
        if (!mime || !mime->hasUrls())
            return QString();
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile())
                return url.toLocalFile();
        return QString();
    };
    if (event->type() == QEvent::DragEnter) {
        auto *e = static_cast<QDragEnterEvent *>(event);
        // A drop is only offered while opening a file is enabled.
        if (m_form.OpenHDF1->isEnabled() && !localFile(e->mimeData()).isEmpty()) {
            e->acceptProposedAction();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::Drop) {
        auto *e = static_cast<QDropEvent *>(event);
        const QString file = localFile(e->mimeData());
        if (!m_form.OpenHDF1->isEnabled() || file.isEmpty())
            return false;
        e->acceptProposedAction();
        // Returning true consumes the drop, so the window handles it no further.
        LoadHdfFile(narrow(file));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// FileLoadHost

void FileSourceController::showMessage(const std::string &text)
{
    m_message(local(text));
}

bool FileSourceController::askWarning(const std::string &text)
{
    return m_question(local(text));
}

std::string FileSourceController::fileBeingRecorded()
{
    return m_recording ? m_recording() : std::string();
}

void FileSourceController::setBusy(bool busy)
{
    // Repeated calls with the same state do nothing. This keeps override-cursor pushes and
    // restores paired.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        // A window not on screen yet (the first tick's load of the file on the command line) shows
        // no cursor: loading the cursor theme's wait cursor would only delay its first paint.
        const QWindow *window = m_form.windowHandle();
        m_waitCursor = window != nullptr && window->isExposed();
        if (m_waitCursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_waitCursor) {
        // The cursor is restored only if this controller pushed it.
        m_waitCursor = false;
        QApplication::restoreOverrideCursor();
    }
}

void FileSourceController::beginProgress(const std::string &message)
{
    // Replacing the unique_ptr destroys any form still open from an earlier progress.
    m_progress = std::make_unique<TProgressForm>(local(message), &m_form);
    centreOn(m_progress.get(), &m_form);
    m_progress->show();
}

void FileSourceController::updateProgress(double percent)
{
    // Progress updates without a form open are ignored.
    if (m_progress)
        m_progress->setProgress(percent);
}

void FileSourceController::endProgress()
{
    m_progress.reset();
}

void FileSourceController::setDataSourceText(const std::string &path)
{
    m_form.setDataSourceText(local(path));
}

void FileSourceController::showStatusHint(const std::string &text)
{
    m_form.showHint(local(text));
}

} // namespace corvix
