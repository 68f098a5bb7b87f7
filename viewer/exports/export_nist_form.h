// SPDX-License-Identifier: GPL-3.0-or-later
// "Export NIST text format": the current stick spectrum as one record of a *.msp file.
#pragma once

#include "export_progress.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace corvix {

class TExportNistForm : public ExportDialog
{
    Q_OBJECT
  public:
    TExportNistForm(TMainForm &form, QWidget *parent = nullptr);

    void SaveButtonClick();

  private:
    QLineEdit *NameEdit, *CommentEdit, *FormulaEdit, *MwEdit;
    QCheckBox *AppendCheckBox;
    QPushButton *CancelButton, *SaveButton;
};

} // namespace corvix
