// SPDX-License-Identifier: GPL-3.0-or-later
// The TOF tuning display: averages incoming spectra, fits every ion of a tuning compound and shows
// the single fit, the residuals of a trial mass calibration, the resolving power and the consensus
// peak shape. Its rules live in tof_tuning_rules.
#pragma once

#include "data_cache.h"
#include "main_form_display.h"
#include "tof_tuning_rules.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCPCurve;
class QCPGraph;
class QCPTextElement;
class QCustomPlot;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;

namespace corvix {

class TTuningDisplay : public QWidget, public MainFormDisplay
{
    Q_OBJECT

  public:
    // The display reads the spectrum of the selection from the cache; dataName names the data it
    // comes from (the open file, empty for live data), so that other data start afresh.
    TTuningDisplay(TDataCache &cache, std::function<std::string()> dataName, QWidget *parent = nullptr);
    ~TTuningDisplay() override;

    // The intake of one spectrum; runs on every refresh of the main window's displays.
    void RedrawDisplay() override;
    // Analyses the accumulator as it is now.
    void RedoAnalysis();

    // The compound, its files and the grid.
    const TuningCompound &compound() const { return m_compound; }
    void setCompound(TuningCompound c);
    // False with the reason shown when the file cannot be read or written.
    bool loadCompoundFile(const QString &path);
    bool saveCompoundFile(const QString &path);

    const TuningIntake &intake() const { return m_intake; }
    const TuningCalibration &calibration() const { return m_calib; }
    const std::vector<TTuneIonResult> &results() const { return m_results; }
    // The points of the residual chart (all analyses while "acc." is ticked).
    const std::vector<ResidualPoint> &residualPoints() const { return m_errorPoints; }
    // The title of the consensus page.
    QString consensusTitle() const;
    // The statistics text of the ion of residual point k (empty when it has no fitted point); with
    // copy the text also goes to the clipboard.
    QString errorStatisticsText(size_t k, bool copy) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildLeftPanel(QWidget *panel);
    void buildTopRow(QWidget *row);
    QWidget *buildSingleFitPage();
    QWidget *buildCalibrationPage();
    QWidget *buildResolutionPage();
    QWidget *buildShapePage();
    void connectAnalysisTriggers();
    void rebuildGrid();
    void gridItemChanged(QTableWidgetItem *item);
    void addLineClick();
    void deleteLineClick();
    void loadButtonClick();
    void saveButtonClick();

    void showSingleFit();
    void showCalibration();
    void showResolution();
    void showShape();
    void massCalibChartRightClick(const QPoint &pos, Qt::KeyboardModifiers modifiers);

    TDataCache &m_cache;
    std::function<std::string()> m_dataName;
    std::string m_lastDataName;
    bool m_seenData = false;

    TuningIntake m_intake;
    TuningCalibration m_calib;
    TuningCompound m_compound;
    std::vector<TTuneIonResult> m_results;
    std::vector<ResidualPoint> m_errorPoints;
    WeightFunction m_weight;
    bool m_rebuildingGrid = false;
    QWidget *m_shapePage = nullptr;
    // The consensus shape is older than the last analysis (its page was not on show).
    bool m_shapeStale = false;
    // The accumulator of that analysis, kept when spectra arrived before its page was shown.
    std::vector<double> m_shapeAcc;
    bool m_shapeAccKept = false;
    void keepShapeData();

  public:
    // --- Controls, named as their object names -------------------------------------------------
    QPushButton *UpdateSpeedButton = nullptr;
    QLabel *UpdateCountLabel = nullptr, *Label1 = nullptr;
    QSpinBox *SkipUpDown = nullptr, *AverageUpDown = nullptr;
    QGroupBox *TuningCompoundGroupBox = nullptr;
    QLineEdit *TuningCompoundNameEdit = nullptr;
    QPushButton *LoadButton = nullptr, *SaveButton = nullptr, *AddLineButton = nullptr,
                *DeleteLineButton = nullptr;
    QTableWidget *PeakGrid = nullptr;
    QLabel *MassCalibLabel = nullptr, *AnalysisLabel = nullptr;

    QRadioButton *GaussRadioButton = nullptr, *LorentzRadioButton = nullptr, *VoigtRadioButton = nullptr;
    QCheckBox *FitBaselineCheckBox = nullptr, *AsymmetricCheckBox = nullptr;
    QLineEdit *DataRangeEdit = nullptr;
    QComboBox *DataRangeComboBox = nullptr;
    QTabWidget *TunePageControl = nullptr;

    QSpinBox *CalibrantIonUpDown = nullptr;
    QLabel *CalibrantIonLabel = nullptr;
    QCustomPlot *SingleIonFitChart = nullptr;
    QRadioButton *MassRadioButton = nullptr, *SampleIndexRadioButton = nullptr;

    QComboBox *MassCalibFuntionComboBox = nullptr;
    QLineEdit *WeightFunctionEdit = nullptr;
    QCustomPlot *MassCalibChart = nullptr;
    QLineEdit *MassCalibChartYMinEdit = nullptr, *MassCalibChartYMaxEdit = nullptr;
    QRadioButton *CalibMassRadioButton = nullptr, *CalibIntRadioButton = nullptr;
    QCheckBox *AccumulateCheckBox = nullptr;

    QButtonGroup *ResolutionRadioGroup = nullptr;
    QCustomPlot *ResolutionChart = nullptr;
    QLineEdit *ResChartYMinEdit = nullptr, *ResChartYMaxEdit = nullptr;
    QRadioButton *ResMassRadioButton = nullptr, *ResIntRadioButton = nullptr;

    QRadioButton *PsGaussRadioButton = nullptr, *PsLorentzRadioButton = nullptr,
                 *PsVoigtRadioButton = nullptr;
    QCheckBox *PsBaselineCheckBox = nullptr, *PsAsymmCheckBox = nullptr, *PsLogCheckBox = nullptr;
    QSpinBox *PeakShapeWidthUpDown = nullptr;
    QCustomPlot *PeakShapeChart = nullptr;

  private:
    QCPGraph *m_dataSeries = nullptr;
    QCPCurve *m_fitSeries = nullptr;
    QCPTextElement *m_singleTitle = nullptr, *m_calibTitle = nullptr, *m_resTitle = nullptr,
                   *m_shapeTitle = nullptr;
    // One point series per colour: failed (red), analyte (blue), calibrant (green).
    QCPGraph *m_errorSeries[3] = {};
    QCPGraph *m_resSeries[3] = {};
    QCPCurve *m_resFitSeries = nullptr;
    QCPGraph *m_psDataSeries[3] = {};
    QCPCurve *m_psFitSeries = nullptr;
};

} // namespace corvix
