// SPDX-License-Identifier: GPL-3.0-or-later
// "Export mzML": spectra of the open data file as one indexed mzML file for the open
// mass-spectrometry tools.
#pragma once

#include "export_progress.h"
#include "mzml_export.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvix {

class DataFileAccess;
class ExportSelectionBox;

class TExportMzmlForm : public ExportDialog
{
    Q_OBJECT
  public:
    TExportMzmlForm(TMainForm &form, DataFileAccess &access, QWidget *parent = nullptr);

    void ExportMzmlButtonClick();

  private:
    DataFileAccess &m_access;
    MzmlJob m_job; // counts and viewer values as the dialog opened
    std::string m_outputDir;
    bool m_fileKnown = false;

    QLabel *DataSourceLabel;
    QLineEdit *OutFileLabel;
    QRadioButton *Profile, *Centroid;
    ExportSelectionBox *SelectionBox;
    QCheckBox *CompressCheckBox;
    QPushButton *CancelButton, *ExportMzmlButton;
};

} // namespace corvix
