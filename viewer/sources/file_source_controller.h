// SPDX-License-Identifier: GPL-3.0-or-later
// The open data file as the main window's data source: the File menu's open, previous/next,
// close and save-copy commands, files dropped on the window, the recorded file at the end of an
// acquisition, and the cache fill from the file on every refresh.
#pragma once

#include "data_file_access.h"
#include "file_fill.h"
#include "hdf_file_loader.h"
#include "mass_calib_point.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvix {

class TMainForm;
class TProgressForm;

class FileSourceController : public QObject, private FileLoadHost
{
    Q_OBJECT
  public:
    explicit FileSourceController(TMainForm &form);
    ~FileSourceController() override;

    void LoadHdfFile(const std::string &path);
    void OpenNeighbourFile(int direction);
    void OpenHdfExecute();
    void CloseHdfExecute();
    void SaveCopyAsExecute();
    // The copy itself, after the save dialog; shows the outcome.
    void saveCopyTo(const std::string &target);
    // The recorded file when an acquisition ended: keep and open it, or move it to the trash.
    void recordedFileAtAcquisitionEnd(const std::string &file, int64_t bufsCompleted, int32_t nbrBufs);

    FileFill &fileFill() { return m_fill; }
    const std::vector<TMassCalibPoint> &massCalibPoints() const { return m_massCalibPoints; }
    // Edited by the mass calibration dialog.
    std::vector<TMassCalibPoint> &massCalibPoints() { return m_massCalibPoints; }
    const FileLoadResult &fileControls() const { return m_controls; }

    // Replace the modal boxes (tests, scripted use).
    void setMessageBox(std::function<void(const QString &)> show) { m_message = std::move(show); }
    void setQuestionBox(std::function<bool(const QString &)> ask) { m_question = std::move(ask); }
    void setKeepDataQuestion(std::function<int()> ask) { m_keepData = std::move(ask); }
    void setRecordingQuery(std::function<std::string()> query) { m_recording = std::move(query); }

  signals:
    // A file became the data source, or the file was closed.
    void fileOpened();
    void fileClosed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void fillFromFile();
    void finishLoad(const FileLoadResult &result);
    // The one state without a data file, after "Close HDF5" and after every failed open: label
    // "none", the file's commands off, the displays empty.
    void showNoFile();
    void setPreviousNext(bool previous, bool next);

    // FileLoadHost
    void showMessage(const std::string &text) override;
    bool askWarning(const std::string &text) override;
    std::string fileBeingRecorded() override;
    void setBusy(bool busy) override;
    void beginProgress(const std::string &message) override;
    void updateProgress(double percent) override;
    void endProgress() override;
    void setDataSourceText(const std::string &path) override;
    void showStatusHint(const std::string &text) override;

    TMainForm &m_form;
    DataFileAccess m_access;
    FileFill m_fill;
    HdfFileLoader m_loader;
    std::vector<TMassCalibPoint> m_massCalibPoints;
    std::vector<FileLogEntry> m_log;
    FileLoadResult m_controls;
    bool m_busy = false;
    bool m_waitCursor = false; // set by the busy state of a window on screen
    std::unique_ptr<TProgressForm> m_progress;
    // The spectrum display that was last scaled to new data.
    QPointer<QObject> m_scaledSpectrum;

    std::function<void(const QString &)> m_message;
    std::function<bool(const QString &)> m_question;
    std::function<int()> m_keepData;
    std::function<std::string()> m_recording;
};

} // namespace corvix
