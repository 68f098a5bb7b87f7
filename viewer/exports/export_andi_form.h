// SPDX-License-Identifier: GPL-3.0-or-later
// "Export ANDI/MS": spectra of the open data file as scans of an ANDI/MS netCDF file.
#pragma once

#include "andi_export.h"
#include "export_progress.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvix {

class DataFileAccess;
class ExportSelectionBox;

class TExportAndiForm : public ExportDialog
{
    Q_OBJECT
  public:
    TExportAndiForm(TMainForm &form, DataFileAccess &access, QWidget *parent = nullptr);

    void ExportAndiButtonClick();

  private:
    void filterBoxClick(QCheckBox *box, std::initializer_list<QWidget *> controls, QLineEdit *a, QLineEdit *b,
                        const QString &reset);

    DataFileAccess &m_access;
    AndiJob m_job; // counts and viewer values as the dialog opened
    std::string m_outputDir;
    bool m_fileKnown = false;

    QLabel *DataSourceLabel;
    QLineEdit *OutFileLabel, *MinMassRangeEdit, *MaxMassRangeEdit, *MinIntensityEdit, *MinRelIntensityEdit;
    QRadioButton *Centroided, *Continuum;
    ExportSelectionBox *SelectionBox;
    QCheckBox *MassRangeCheckBox, *MinIntensityCheckBox, *MinRelIntensityCheckBox;
    QPushButton *CancelButton, *ExportAndiButton;
};

} // namespace corvix
