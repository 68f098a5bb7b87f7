// SPDX-License-Identifier: GPL-3.0-or-later
// "Export mobility data": segments as drift-time bins, samples as flight-time bins, summed over
// the chosen bufs and writes, written as a mobility text file.
#pragma once

#include "export_progress.h"
#include "mobility_export.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvix {

class DataFileAccess;

class TExportMobilityForm : public ExportDialog
{
    Q_OBJECT
  public:
    TExportMobilityForm(TMainForm &form, DataFileAccess &access, QWidget *parent = nullptr);

    void ExportButtonClick();

  private:
    void sampleEditChanged(QLineEdit *edit, QLabel *label);

    DataFileAccess &m_access;
    MobilityJob m_job; // what the viewer showed when the dialog opened
    BufWriteSelection m_selection;

    QLineEdit *SegmentStartEdit, *SegmentEndEdit, *SpecStartEdit, *SpecEndEdit;
    QPushButton *AllSegmentsButton, *SelectedSegmentsButton, *CloseButton, *ExportButton;
    QRadioButton *CurrentRadio, *SelectionRadio, *AllRadio;
    QLabel *StartMassLabel, *EndMassLabel;
};

} // namespace corvix
