// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_progress.h"

#include "main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace corvix {

namespace {

// Shows each step's caption on the export's button. The cancel flag is a reference to the dialog's
// own flag, so a Cancel handled during processEvents is seen at the next step.
class ButtonProgress : public ExportProgress
{
  public:
    ButtonProgress(QPushButton *button, const bool &cancel) : m_button(button), m_cancel(cancel) {}
    bool step(const std::string &caption) override
    {
        if (m_button)
            m_button->setText(QString::fromStdString(caption));
        // Runs pending events so the caption repaints and Cancel or close clicks reach reject and
        // closeEvent while the export runs.
        QApplication::processEvents();
        return !m_cancel;
    }

  private:
    QPushButton *m_button;
    const bool &m_cancel;
};

} // namespace

ExportDialog::ExportDialog(TMainForm &form, const QString &fileFilter, const QString &defaultSuffix,
                           const QString &fileDialogTitle, QWidget *parent)
    : QDialog(parent), m_form(form)
{
    // The filter, suffix and title are captured by value. m_appendTarget is read each time the
    // file dialog opens, not when the hook is built.
    ChooseFile = [this, fileFilter, defaultSuffix, fileDialogTitle](const QString &suggested) {
        QFileDialog dialog(this, fileDialogTitle, suggested, fileFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(defaultSuffix);
        if (!suggested.isEmpty())
            dialog.selectFile(suggested);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, m_appendTarget);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    Confirm = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    ShowMessage = [this](const QString &message) { QMessageBox::warning(this, windowTitle(), message); };
}

ExportOutcome ExportDialog::runWithProgress(QPushButton *button, ReplacePolicy policy,
                                            const std::function<void(ExportSession &)> &body)
{
    // The caption is kept so it can be restored after the steps have overwritten it.
    const QString caption = button ? button->text() : QString();
    if (button)
        button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_running = true;
    m_cancel = false;
    // This flag is on the main window; connectDialog opens no export dialog while it is set.
    m_form.ExportRunning = true;
    ButtonProgress progress(button, m_cancel);
    ExportOutcome outcome;
    {
        ExportSession session(m_form.DataFileName, progress, policy);
        outcome = runExport(session, body);
    }
    m_form.ExportRunning = false;
    m_running = false;
    QApplication::restoreOverrideCursor();
    if (button) {
        button->setText(caption);
        button->setEnabled(true);
    }
    if (outcome.kind == ExportOutcome::Failed && ShowMessage)
        ShowMessage(QString::fromStdString(outcome.message));
    // This calls QDialog::reject, not the override, because m_running is already false. The close
    // that was ignored now happens.
    if (m_closeWhenDone)
        QDialog::reject();
    return outcome;
}

void ExportDialog::reject()
{
    // While an export runs, Cancel or Escape only sets the flag. The loop notices it at its next
    // step and throws ExportCancelled.
    if (m_running) {
        m_cancel = true;
        return;
    }
    QDialog::reject();
}

void ExportDialog::closeEvent(QCloseEvent *event)
{
    // The close is ignored here and repeated by runWithProgress once the export has ended.
    if (m_running) {
        m_cancel = true;
        m_closeWhenDone = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace corvix
