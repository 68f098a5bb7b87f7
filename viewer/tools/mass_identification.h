// SPDX-License-Identifier: GPL-3.0-or-later
// The mass identification window: elemental compositions for the peak the spectrum display
// fitted, with the predicted isotope pattern of a chosen composition drawn over the spectrum.
// Opened by the spectrum display's "ID"; its rules live in mass_identification_rules.
#pragma once

#include "mass_identification_rules.h"

#include <QPointer>
#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QToolButton;

namespace corvix {

class TSpectrumDisplay;
class UpDownButtons;
class ResultModel;

class TIdentifyMassForm : public QWidget
{
    Q_OBJECT

  public:
    explicit TIdentifyMassForm(TSpectrumDisplay &display);
    ~TIdentifyMassForm() override;

    // "Find".
    void DecomposeButtonClick();
    // A row of the result grid was selected: its isotope pattern goes onto the spectrum display.
    void ResultGridSelectCell(int row);
    // Double click on a formula: the web lookup.
    void ResultGridDblClick(int row, int column);
    void AddFilterButtonClick();
    void DeleteFilterButtonClick();
    // Redraws the filter grid from V.IdFilters.
    void FillFilterGrid();

    ElementSelection selectedElements() const;
    void setSelectedElements(const ElementSelection &selected);
    double molecularMassValue() const { return m_molecularMass; }
    const PatternOverlay &overlay() const { return m_overlay; }
    // The result rows shown (one empty row when there are none).
    const std::vector<ResultRow> &resultRows() const;

  protected:
    void closeEvent(QCloseEvent *event) override;
    // Message boxes and the web browser; tests answer them.
    virtual void showMessage(const QString &text);
    virtual void openWebAddress(const QString &url);

  private:
    void buildControls();
    QGroupBox *buildPeriodicTable();
    QGroupBox *buildFilters();
    void FormShow();
    void ChargeEditChange();
    void IncludeIsotopeCheckBoxClick();
    void PreselectComboBoxChange(int index);
    void filterChanged();
    double isotopeThreshold();
    MassAxis massAxis() const;
    void growFormulaColumn(const std::string &formula);
    const std::vector<Block> &blocksFor(const ElementSelection &selected, bool isotopes, double threshold);

    QPointer<TSpectrumDisplay> m_display;
    int32_t m_tof = 0; // the TOF of the fitted peak

    QLineEdit *m_fitMassEdit = nullptr, *m_chargeEdit = nullptr, *m_toleranceEdit = nullptr,
              *m_thresholdEdit = nullptr;
    UpDownButtons *m_chargeUpDown = nullptr;
    QLabel *m_decomposeMassLabel = nullptr, *m_nbrCompomersLabel = nullptr, *m_statusLabel = nullptr;
    QCheckBox *m_includeIsotopes = nullptr;
    QComboBox *m_preselect = nullptr;
    QPushButton *m_findButton = nullptr;
    std::array<QToolButton *, kElementCount> m_elementButtons{};
    QTableView *m_resultGrid = nullptr;
    ResultModel *m_results = nullptr;
    QTableWidget *m_filterGrid = nullptr;

    int m_charge = 1;
    double m_mOverQ = 0;
    double m_molecularMass = 0;
    FittedPeak m_peak;
    PatternOverlay m_overlay;
    std::vector<Block> m_blocks; // the blocks of the last search and what they were built from
    ElementSelection m_blocksSelected{};
    bool m_blocksIsotopes = false, m_blocksValid = false;
    double m_blocksThreshold = 0;
    QString m_longestFormula;
    bool m_formulaWidthPending = false;
};

} // namespace corvix
