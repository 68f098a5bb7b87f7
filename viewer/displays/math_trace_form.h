// SPDX-License-Identifier: GPL-3.0-or-later
// The "Math traces" dialog: five expressions with their colours, the insertion helpers and the
// validation at "OK". editMathTraces shows it for the main window and applies its outcome.
#pragma once

#include "main_form.h"
#include "math_trace_eval.h"

#include <QDialog>
#include <array>
#include <functional>

class QComboBox;
class QLineEdit;

namespace corvix {

class TMathTraceForm : public QDialog
{
  public:
    // definitions are edited in place: an edit stores its text when it loses the focus, a colour
    // at once. massItems are the texts of the peaks 0..nbrPeaks-1.
    TMathTraceForm(std::array<MathTraceDefinition, kMathTraceCount> &definitions, int nbrPeaks,
                   const std::vector<std::string> &massItems, const MathTraceFitSources &fits,
                   QWidget *parent = nullptr);

    // Where validation errors and bad range numbers are shown; a message box by default.
    void setMessageHandler(std::function<void(const QString &)> show) { m_message = std::move(show); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void showDefinitions();
    void storeEdits();
    void append(const std::string &text);
    void insertFunction(int item);
    void validateAndClose();
    void clearAll();
    void cancel();

    std::array<MathTraceDefinition, kMathTraceCount> &m_definitions;
    std::array<std::string, kMathTraceCount> m_shown;
    int m_nbrPeaks;
    MathTraceFitSources m_fits;
    int m_lastFocus = 0;
    std::array<QLineEdit *, kMathTraceCount> m_edits{};
    std::array<QComboBox *, kMathTraceCount> m_colours{};
    QComboBox *m_massSelect = nullptr;
    QComboBox *m_functionSelect = nullptr;
    QLineEdit *m_rangeStart = nullptr;
    QLineEdit *m_rangeEnd = nullptr;
    std::function<void(const QString &)> m_message;
};

// The main window's "Edit" of the math traces: shows the dialog, then on "OK" builds the
// evaluators of the defined traces and refreshes; otherwise unticks "math traces" in the profile
// displays.
void editMathTraces(TMainForm &form);

} // namespace corvix
