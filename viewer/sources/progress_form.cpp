// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress_form.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace corvix {

TProgressForm::TProgressForm(const QString &message, QWidget *parent) : QDialog(parent), m_message(message)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Progress"));
    auto *layout = new QVBoxLayout(this);
    // The initial text uses the same "message  N%" format that setProgress writes later.
    ProgressLabel = new QLabel(m_message + QStringLiteral("  0%"), this);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    layout->addWidget(ProgressLabel);
    layout->addWidget(ProgressBar);
    setMinimumWidth(320);
}

void TProgressForm::setProgress(double percent)
{
    // NaN or an infinity is shown as 0 percent.
    if (!std::isfinite(percent))
        percent = 0;
    ProgressLabel->setText(m_message + QStringLiteral("  ") + QString::number(percent, 'f', 0) +
                           QStringLiteral("%"));
    // The label rounds while the bar truncates and clamps: 99.6 shows "100%" beside a bar at 99,
    // and 150 shows "150%" with the bar at 100.
    ProgressBar->setValue(int(std::clamp(std::trunc(percent), 0.0, 100.0)));
    // Processing events here lets the window repaint while the long call blocks the event loop.
    QCoreApplication::processEvents();
    raise();
}

// Always returns 0; a null user pointer ignores the report.
int TProgressForm::callback(double percent, void *user)
{
    if (user)
        static_cast<TProgressForm *>(user)->setProgress(percent);
    return 0;
}

} // namespace corvix
