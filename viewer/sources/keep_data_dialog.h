// SPDX-License-Identifier: GPL-3.0-or-later
// Asked when an acquisition ends: keep the recorded data file or move it to the trash.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace corvix {

class TKeepDataDialog : public QDialog
{
    Q_OBJECT
  public:
    enum Result { Keep = 1, Discard = 2 };

    explicit TKeepDataDialog(QWidget *parent = nullptr);

    QPushButton *KeepButton = nullptr;
    QPushButton *DiscardButton = nullptr;
    QCheckBox *AlwaysKeepCheckBox = nullptr;
};

} // namespace corvix
