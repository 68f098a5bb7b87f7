// SPDX-License-Identifier: GPL-3.0-or-later
// The progress window of long library calls: a message with the percentage and a bar.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;

namespace corvix {

class TProgressForm : public QDialog
{
    Q_OBJECT
  public:
    TProgressForm(const QString &message, QWidget *parent = nullptr);

    // Shows p percent, lets pending events through and brings the window to the front.
    void setProgress(double percent);

    // The library's progress callback; user is the window.
    static int callback(double percent, void *user);

    QLabel *ProgressLabel = nullptr;
    QProgressBar *ProgressBar = nullptr;

  private:
    QString m_message;
};

} // namespace corvix
