// SPDX-License-Identifier: GPL-3.0-or-later
// The peak table editor: a modal dialog on the open data file's peak table. It edits the table
// as text, loads and saves mass tables, turns formulas into masses, adds isotope clusters,
// computes borders from the resolving-power model and writes the table into the data file, which
// then is loaded again. Its rules live in peak_table_rules.
#pragma once

#include "peak_table_rules.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace corvix {

class TMainForm;

class TPeakTableForm : public QDialog
{
    Q_OBJECT
  public:
    // reload: the main window's load of a data file by path.
    TPeakTableForm(TMainForm &form, std::function<void(const std::string &)> reload);
    ~TPeakTableForm() override;

    // Replace the modal boxes (tests, scripted use): a message, and the label question, which
    // returns the index of the chosen entry.
    void setMessageHandler(std::function<void(const QString &)> show) { m_message = std::move(show); }
    void setChoiceHandler(std::function<int(const LabelQuestion &)> ask) { m_choose = std::move(ask); }

    // Handlers, reachable for tests.
    void PeakTableGridKeyPress();
    void AddLineButtonClick();
    void DeleteLineButtonClick();
    void SortTableButtonClick();
    void CalcTimesButtonClick();
    void AddIsoClusterButtonClick();
    void ApplyButtonClick();
    // The mass-table file commands after their file dialogs.
    void saveTableTo(const std::string &path);
    void loadTableFrom(const std::string &path);

    // The table lines as the grid shows them.
    std::vector<PeakLine> lines() const;
    // Number of isotopes of the current pattern.
    int isotopeCount() const { return int(m_pattern.Masses.size()); }

    QTableWidget *PeakTableGrid = nullptr;
    QPushButton *LoadPeakButton = nullptr, *SavePeakButton = nullptr, *ApplyButton = nullptr,
                *CloseButton = nullptr, *AddLineButton = nullptr, *DeleteLineButton = nullptr,
                *SortTableButton = nullptr, *CalcTimesButton = nullptr, *AddIsoClusterButton = nullptr;
    QLineEdit *R0Edit = nullptr, *m0Edit = nullptr, *dmEdit = nullptr, *FormulaEdit = nullptr,
              *ThresholdEdit = nullptr;
    QLabel *FormulaLabel = nullptr, *ThresholdLabel = nullptr, *CustomChunkLabel = nullptr,
           *CompressionLabel = nullptr;
    QCheckBox *RelativeAbundanceCheckBox = nullptr, *GenerateBordersCheckBox = nullptr, *CheckBox1 = nullptr,
              *CustomChunkingCheckBox = nullptr, *CustomChunkPeakCheckBox = nullptr,
              *CustomChunkSegCheckBox = nullptr, *CustomChunkBufCheckBox = nullptr,
              *CustomChunkWriteCheckBox = nullptr;
    QSpinBox *CompressionUpDown = nullptr;

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildControls();
    void fillGrid();
    void setLine(int row, const PeakLine &line);
    void setNumberCell(int row, int column, double value);
    void appendRow();
    void removeRow(int row);
    void renumber();
    QString cellString(int row, int column) const;
    void setCellString(int row, int column, const QString &text);

    void LoadPeakButtonClick();
    void SavePeakButtonClick();
    void resolutionEditChange(QLineEdit *edit, float &target);
    void FormulaEditChange();
    void ThresholdEditChange();
    void CustomChunkingCheckBoxClick();
    void CompressionUpDownChangingEx(int position);

    // Runs one writer call of the data-file library with the progress window and the dialog
    // disabled; refuses when the open file is no longer the one the dialog was opened on.
    int runWriter(const std::string &path, const std::function<int(void *)> &call);
    bool fileStillOpen(const std::string &path) const;
    void message(const std::string &text);

    TMainForm &m_form;
    std::function<void(const std::string &)> m_reload;
    // The data file the dialog was opened on; writers refuse once another one is open.
    std::string m_path;
    std::function<void(const QString &)> m_message;
    std::function<int(const LabelQuestion &)> m_choose;
    char m_decimalPoint = '.';
    bool m_shown = false;
    // A writer call is running: the dialog does not close under it.
    bool m_writing = false;

    // The isotope pattern of the current formula.
    std::string m_formula;
    IsotopePattern m_pattern;
    int m_isotopesAboveThreshold = 0;
};

// Wires the editor to the File menu's "Edit HDF peak table".
void registerPeakTableEditor(TMainForm &form);

} // namespace corvix
