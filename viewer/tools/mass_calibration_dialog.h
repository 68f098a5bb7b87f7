// SPDX-License-Identifier: GPL-3.0-or-later
// The mass calibration dialog: the calibration points in a grid, the fit of a new calibration
// with each point's error and the error plot, the refinement of the points on a spectrum of the
// open file, the calibration of every write, and "Calibrate", which hands the new calibration to
// the viewer, the recorder and the file. The rules live in mass_calibration_rules.
#pragma once

#include "mass_calibration_rules.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QCPGraph;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace corvix {

class UpDownButtons;

// What the dialog needs of the main window.
class MassCalibHost
{
  public:
    virtual ~MassCalibHost() = default;
    // The calibration points of the current data; they outlive the dialog.
    virtual std::vector<TMassCalibPoint> &points() = 0;
    virtual std::string dataFileName() const = 0;
    // The cache holds data of an open file.
    virtual bool fileDataValid() const = 0;
    virtual bool recorderRunning() = 0;
    // Hands the points to the running recorder; the library's code.
    virtual int setRecorderCalibration(int32_t mode, const PointArrays &points) = 0;
    // Loads the data file again after it was changed.
    virtual void reloadDataFile(const std::string &path) = 0;
    virtual void rebuildProfileComboBoxes() = 0;
    // Refills everything (not only what the selection asks for) and redraws.
    virtual void refreshAll() = 0;
    // The progress of a long library call: begin with a message, then percentages.
    virtual int recreatePeakData(const std::string &path) = 0;
};

class TMassCalibForm : public QDialog
{
    Q_OBJECT
  public:
    TMassCalibForm(MassCalibHost &host, QWidget *owner = nullptr);
    ~TMassCalibForm() override;

    // Shows a message the user must see; a message box unless replaced (tests).
    void setMessageBox(std::function<void(const QString &)> show) { m_message = std::move(show); }

    // Appends the point of the spectrum display's last fit (only a finite TOF-1 fit makes one).
    bool addSpectrumFitPoint(double fitMass, double fitTofNs, double fitArea, bool secondTof);

    void FormShow();
    void Refresh();
    void NewCalibModeEditChange();
    void MassCalibPointsGridKeyPress();
    void DeleteLineButtonClick();
    void ClearAllButtonClick();
    void RadioButton1Click();
    void UpdateHdf5CheckBoxClick();
    void DoSingleButtonClick();
    void CalibAllButtonClick();
    void OKButtonClick();
    // The file parts of "Load" and "Save", after their dialogs.
    void loadList(const std::string &path);
    void saveList(const std::string &path);

    bool newCalibrationValid() const { return m_valid; }
    const MassCalibration &newCalibration() const { return m_new; }
    double rmsError() const { return m_rms; }
    bool openedFromSpectrumDisplay() const { return m_fromSpectrum; }

    // Not while a writer runs: the dialog stays until the file is consistent again.
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildControls();
    void showMessage(const QString &text);
    void updateApplyControls();
    ApplyControls applyControls() const;
    void setApplyControls(const ApplyControls &c);
    DataRange dataRange() const;
    int peakCode() const;
    double refineFraction() const;
    // The file still is the one the dialog was opened on; otherwise says so and returns false.
    bool sameFile(const char *what);
    // A writer call runs: the dialog takes no input meanwhile.
    void setWriting(bool writing);
    void LoadButtonClick();
    void SaveButtonClick();

    MassCalibHost &m_host;
    std::function<void(const QString &)> m_message;
    bool m_fromSpectrum = false;
    bool m_valid = false;
    bool m_shown = false;
    bool m_writing = false;
    MassCalibration m_new;
    double m_rms = 0;
    std::string m_filePath; // the data file when the dialog was opened

  public:
    QLabel *Label1 = nullptr, *currentParLabel = nullptr, *newParLabel = nullptr,
           *NewCalibFunctionLabel = nullptr, *ErrorLabel = nullptr;
    QLineEdit *NewCalibModeEdit = nullptr;
    UpDownButtons *NewCalibModeUpDown = nullptr;
    QTableWidget *MassCalibPointsGrid = nullptr;
    QPushButton *DeleteLineButton = nullptr, *ClearAllButton = nullptr, *LoadButton = nullptr,
                *SaveButton = nullptr, *DoSingleButton = nullptr, *CalibAllButton = nullptr,
                *OKButton = nullptr, *CancelButton = nullptr;
    QCustomPlot *Chart1 = nullptr;
    QCPGraph *ErrorSeries = nullptr;
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
    QLineEdit *RefineWindowEdit = nullptr, *MovAvgEdit = nullptr;
    QLineEdit *SegStartEdit = nullptr, *SegEndEdit = nullptr, *BufStartEdit = nullptr, *BufEndEdit = nullptr,
              *WriteStartEdit = nullptr, *WriteEndEdit = nullptr;
    UpDownButtons *SegStartUpDown = nullptr, *SegEndUpDown = nullptr, *BufStartUpDown = nullptr,
                  *BufEndUpDown = nullptr, *WriteStartUpDown = nullptr, *WriteEndUpDown = nullptr;
    QRadioButton *GaussianRadioButton = nullptr, *LorentzianRadioButton = nullptr,
                 *PseudoVoigtRadioButton = nullptr, *ApexRadioButton = nullptr;
    QCheckBox *BaselineCheckBox = nullptr, *AsymmetryCheckBox = nullptr, *IncludeStatsCheckBox = nullptr,
              *UpdateCorvixRecCheckBox = nullptr, *UpdateHdf5CheckBox = nullptr,
              *UpdatePeakdataCheckBox = nullptr;
};

} // namespace corvix
