// SPDX-License-Identifier: GPL-3.0-or-later
// "Export MDF files": peak values or TOF samples of the open data file as MDF text matrices.
#pragma once

#include "export_progress.h"
#include "mdf_export.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace corvix {

class DataFileAccess;

class TExportMdfForm : public ExportDialog
{
    Q_OBJECT
  public:
    TExportMdfForm(TMainForm &form, DataFileAccess &access, QWidget *parent = nullptr);

    // Chooses the export folder (tests set it instead of a folder dialog).
    std::function<QString(const QString &start)> ChooseDirectory;

    void Dim2ComboBoxChange();
    void FullMassRangeCheckBoxClick();
    void ExitMassRangeEdit();
    void ExportButtonClick();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void FormCreate();
    void updateEnabled();

    DataFileAccess &m_access;
    MdfCounts m_counts;
    MassCalibration m_calib;
    float m_fullMassMin = 0, m_fullMassMax = 0;
    SampleRange m_samples;
    bool m_fileKnown = false;

    QLabel *DataSourceLabel;
    QLineEdit *ExportDirEdit, *SubDirEdit, *FileNameEdit, *MassLoEdit, *MassHiEdit;
    QToolButton *SelectDirectoryButton;
    QCheckBox *CreateSubDirCheckBox, *FullMassRangeCheckBox, *Sum3rdDimCheckBox;
    QComboBox *Dim1ComboBox, *Dim2ComboBox, *Dim3ComboBox;
    QPushButton *CancelButton, *ExportButton;
};

} // namespace corvix
