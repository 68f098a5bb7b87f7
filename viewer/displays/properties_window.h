// SPDX-License-Identifier: GPL-3.0-or-later
// The file properties window: what the open data file, or else the running acquisition, says about
// itself, filled once when the window is shown; "Nothing to show..." when there is neither.
#pragma once

#include "properties_text.h"

#include <QDialog>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

namespace corvix {

struct TViewerGlobals;

class TFileInfoForm : public QDialog
{
    Q_OBJECT

  public:
    // dataFileName: the open file, empty when none; v: the viewer state of that file.
    TFileInfoForm(std::string dataFileName, const TViewerGlobals &v, QWidget *parent = nullptr);

    // Puts the texts into the labels (null: "Nothing to show..." with every label as designed).
    void applyTexts(const PropertiesTexts *texts);

    QPushButton *CloseButton = nullptr;
    QGroupBox *TimingGroupBox = nullptr;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    // Chooses the source and fills the window.
    void FormShow();

    std::string m_dataFileName;
    const TViewerGlobals &m_v;
    bool m_filled = false;
    struct DatasetRow
    {
        QLabel *Name = nullptr;
        QLabel *Dims = nullptr;
    };
    std::array<DatasetRow, kPropertiesDatasetCount> m_datasets{};
};

} // namespace corvix
