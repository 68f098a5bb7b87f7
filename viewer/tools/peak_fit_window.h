// SPDX-License-Identifier: GPL-3.0-or-later
// The detached peak fit window: fits a stretch of the spectrum display's "Combined" or "Average"
// trace with one peak or with several overlapping peaks of common width and shape, and fits again
// whenever its display redraws. Its rules live in peak_fit_rules.
#pragma once

#include "peak_evaluation.h"
#include "peak_fit_rules.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QActionGroup;
class QCheckBox;
class QCPCurve;
class QCPGraph;
class QCPItemText;
class QCustomPlot;
class QMenu;
class QPushButton;
class QRadioButton;

namespace corvix {

class TSpectrumDisplay;

class TPeakFitForm : public QWidget
{
    Q_OBJECT

  public:
    // Takes the display's current fit range, V.PeakType and the arrays of trace (Combined or
    // Average).
    TPeakFitForm(TSpectrumDisplay &display, SpectrumTrace trace);
    ~TPeakFitForm() override;

    // Fit and display: run on show, after every menu action, border button and dialog, and when
    // the display redraws (deferred while a dialog is open).
    void fit();
    const PeakFitModel &model() const { return m_model; }
    const std::string &resultText() const { return m_resultText; }
    QCustomPlot *chart() const { return m_chart; }

    // Right button released at pos (chart pixels): stores the axis values there and prepares the
    // menu of the current mode; popup false leaves it closed (tests trigger its actions).
    QMenu *chartRightClick(const QPoint &pos, bool popup = true);
    void borderButtonReleased(BorderButton button, bool shift);
    // The two dialogs; they return when closed.
    void editPeakProperties(size_t k);
    void editCommonParameters();
    // The dialog open at the moment, if any.
    QDialog *openDialog() const { return m_dialog; }

  protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildChart();
    void buildMenus();
    void prepareMenus();
    FitArrays arrays() const;
    int curvePixels() const;
    void showResult(const FitResult &r);
    void preview(const std::vector<double> &positions, const std::array<double, 6> &common);
    void applyLogScale();
    void ownerRedrawn();
    void dialogDone(QDialog *dialog);
    void menuAction(const std::function<void()> &change);
    void singleShapeChosen();

    QPointer<TSpectrumDisplay> m_display;
    PeakFitModel m_model;
    std::string m_resultText;
    bool m_shown = false;
    QPointer<QDialog> m_dialog;
    bool m_refitPending = false, m_closePending = false;

    QCustomPlot *m_chart = nullptr;
    QCPGraph *m_dataSeries = nullptr;
    QCPCurve *m_fitSeries = nullptr;
    QCPItemText *m_resultItem = nullptr;
    QCheckBox *m_logCheckBox = nullptr;
    QRadioButton *m_dataRangeRadio = nullptr, *m_fitRangeRadio = nullptr;

    QMenu *m_spMenu = nullptr, *m_mpMenu = nullptr;
    // Single-peak menu.
    QAction *m_spSingle = nullptr, *m_spMulti = nullptr, *m_spCombined = nullptr, *m_spAverage = nullptr,
            *m_spGaussian = nullptr, *m_spLorentzian = nullptr, *m_spPseudoVoigt = nullptr,
            *m_spFitBaseline = nullptr, *m_spAsymmetric = nullptr;
    // Multi-peak menu.
    QAction *m_mpSingle = nullptr, *m_mpMulti = nullptr, *m_mpCombined = nullptr, *m_mpAverage = nullptr,
            *m_mpGaussian = nullptr, *m_mpLorentzian = nullptr, *m_mpPseudoVoigt = nullptr,
            *m_mpAsymmetric = nullptr, *m_mpBaseline = nullptr, *m_mpWidth = nullptr, *m_mpShape = nullptr,
            *m_mpShift = nullptr, *m_mpTotal = nullptr, *m_mpAddPeak = nullptr, *m_mpReset = nullptr,
            *m_mpCommon = nullptr;
    QMenu *m_mpDelete = nullptr, *m_mpEdit = nullptr;
};

} // namespace corvix
