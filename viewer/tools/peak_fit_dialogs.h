// SPDX-License-Identifier: GPL-3.0-or-later
// The two dialogs of the peak fit window's multi-peak model: one peak's label and position (with
// formula lookup and mouse-wheel digit stepping) and the six common parameters on track bars.
// Both preview their edited values through a callback while open.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QSlider;

namespace corvix {

class TMpfPeakPropForm : public QDialog
{
    Q_OBJECT

  public:
    using Preview = std::function<void(const std::vector<double> &positions)>;
    TMpfPeakPropForm(QWidget *parent, std::vector<double> positions, size_t peak, const std::string &label,
                     Preview preview);

    const std::vector<double> &positions() const { return m_positions; }
    double position() const { return m_positions[m_peak]; }
    std::string label() const;

    // Enter in the label edit (fromPosition false) or the position edit.
    void enterPressed(bool fromPosition);
    // Wheel notches (+ up, - down) with the position edit focused: steps the digit left of the caret.
    bool wheelNotches(int notches);
    void okClick();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // The conversion error of an invalid number; tests answer it.
    virtual void showConversionError(const QString &text);

  private:
    bool takePositionEdit();

    QLineEdit *m_labelEdit = nullptr, *m_posEdit = nullptr;
    std::vector<double> m_positions;
    size_t m_peak = 0;
    Preview m_preview;
};

class TMpfCommonPropForm : public QDialog
{
    Q_OBJECT

  public:
    using Preview = std::function<void(const std::array<double, 6> &common)>;
    TMpfCommonPropForm(QWidget *parent, const std::array<double, 6> &initial, bool asymmetric, int shape,
                       Preview preview);

    const std::array<double, 6> &edited() const { return m_edited; }
    // Track bar k moved to position p.
    void trackBarChange(int k, int p);

  private:
    std::array<double, 6> m_initial{}, m_edited{};
    bool m_asymmetric = false;
    std::array<QLabel *, 6> m_labels{};
    std::array<QSlider *, 6> m_bars{};
    Preview m_preview;
};

} // namespace corvix
