// SPDX-License-Identifier: GPL-3.0-or-later
// The part every export dialog shares: running an export with its progress on a button caption,
// a Cancel that stops it, closing that waits for the loop to end, and hooks for the file dialogs
// and message boxes (tests set them).
#pragma once

#include "export_runner.h"

#include <QDialog>
#include <functional>

class QPushButton;

namespace corvix {

class TMainForm;

class ExportDialog : public QDialog
{
    Q_OBJECT
  public:
    // The file dialog: suggested path in, chosen path out (empty = cancelled).
    std::function<QString(const QString &suggested)> ChooseFile;
    // The question before existing files are replaced.
    std::function<bool(const QString &question)> Confirm;
    // Failures the user must see.
    std::function<void(const QString &message)> ShowMessage;

    bool running() const { return m_running; }
    // Asks a running export to stop (as Cancel does).
    void requestCancel() { m_cancel = true; }

  protected:
    ExportDialog(TMainForm &form, const QString &fileFilter, const QString &defaultSuffix,
                 const QString &fileDialogTitle, QWidget *parent);
    // Set when the chosen file is appended to: the file dialog then does not ask to replace it.
    bool m_appendTarget = false;
    // Runs body in a session for the open data file. While it runs the button shows the captions
    // of the steps, Cancel only asks it to stop, closing waits for it, and the main window does
    // not enter the acquisition loop. A failure is shown; the outcome is returned.
    ExportOutcome runWithProgress(QPushButton *button, ReplacePolicy policy,
                                  const std::function<void(ExportSession &)> &body);
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

    TMainForm &m_form;

  private:
    bool m_running = false;
    bool m_cancel = false;
    bool m_closeWhenDone = false;
};

} // namespace corvix
