// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_fit_dialogs.h"

#include "mdi_child.h"
#include "number_text.h"
#include "peak_fit_rules.h"
#include "peak_table_rules.h"
#include "toollib.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace corvix {

namespace {

// Creates a push button parented to the dialog, so the dialog deletes it with its other children.
// Default handling is switched off on both properties.
QPushButton *dialogButton(QDialog *d, const char *name, const char *caption)
{
    auto *b = new QPushButton(QString::fromLatin1(caption), d);
    b->setObjectName(QString::fromLatin1(name));
    // Enter belongs to the edits (formula lookup), not to a default button.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

// ---- Peak properties -----------------------------------------------------------------------------

TMpfPeakPropForm::TMpfPeakPropForm(QWidget *parent, std::vector<double> positions, size_t peak,
                                   const std::string &label, Preview preview)
    : QDialog(parent), m_positions(std::move(positions)), m_peak(peak), m_preview(std::move(preview))
{
    setObjectName(QStringLiteral("MpfPeakPropForm"));
    setWindowTitle(QStringLiteral("Edit MPF peak properties"));
    // A peak index past the end grows the list with zero positions, so m_positions[m_peak] is
    // valid for every later read and write in the dialog.
    if (m_peak >= m_positions.size())
        m_positions.resize(m_peak + 1, 0.0);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("peak label:"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("peak position:"), this), 1, 0);
    m_labelEdit = new QLineEdit(QString::fromStdString(label), this);
    m_labelEdit->setObjectName(QStringLiteral("PeakLabelEdit"));
    // The edit starts with the stored position at six decimals. Looked-up masses and wheel steps
    // are written in the same positionText form.
    m_posEdit = new QLineEdit(QString::fromStdString(positionText(m_positions[m_peak])), this);
    m_posEdit->setObjectName(QStringLiteral("PeakPosEdit"));
    // Sized for a sample number with four integer and ten decimal digits, so long positions show
    // without scrolling.
    m_posEdit->setMinimumWidth(m_posEdit->fontMetrics().horizontalAdvance(QStringLiteral("0000.0000000000")));
    grid->addWidget(m_labelEdit, 0, 1);
    grid->addWidget(m_posEdit, 1, 1);
    // Enter in either edit runs a formula lookup on that edit's own text. The flag tells
    // enterPressed which edit fired.
    connect(m_labelEdit, &QLineEdit::returnPressed, this, [this] { enterPressed(false); });
    connect(m_posEdit, &QLineEdit::returnPressed, this, [this] { enterPressed(true); });
    // Both edits send their wheel events through eventFilter, so neither edit handles the wheel
    // itself.
    m_posEdit->installEventFilter(this);
    m_labelEdit->installEventFilter(this);

    auto *ok = dialogButton(this, "OKButton", "OK");
    auto *cancel = dialogButton(this, "CancelButton", "Cancel");
    connect(ok, &QPushButton::clicked, this, &TMpfPeakPropForm::okClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // The dialog keeps its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::string TMpfPeakPropForm::label() const
{
    return m_labelEdit->text().toStdString();
}

void TMpfPeakPropForm::enterPressed(bool fromPosition)
{
    const QLineEdit *edit = fromPosition ? m_posEdit : m_labelEdit;
    const std::string text = edit->text().trimmed().toStdString();
    double mass = 0;
    // The text is first tried as a formula. On success the position takes its mass, the position
    // edit shows that mass at six decimals, and a formula typed into the position edit becomes the
    // label if the label is still empty.
    if (!text.empty() && VmGetMoleculeMass(text.c_str(), &mass) == VM_SUCCESS) {
        m_positions[m_peak] = mass;
        m_posEdit->setText(QString::fromStdString(positionText(mass)));
        if (fromPosition && m_labelEdit->text().isEmpty())
            m_labelEdit->setText(QString::fromStdString(text));
    } else if (!takePositionEdit()) {
        return;
    }
    // The preview gets the whole position list with the other peaks unchanged.
    if (m_preview)
        m_preview(m_positions);
}

bool TMpfPeakPropForm::takePositionEdit()
{
    // Only a successful parse writes the position; a rejected text leaves the stored value as it
    // was.
    const std::optional<double> v = cellNumber(m_posEdit->text().toStdString());
    if (!v) {
        showConversionError(QString::fromStdString(conversionErrorText(m_posEdit->text().toStdString())));
        return false;
    }
    m_positions[m_peak] = *v;
    return true;
}

bool TMpfPeakPropForm::wheelNotches(int notches)
{
    // The wheel steps only the position edit and only while it has focus. A zero notch count, from
    // a delta below one step, does nothing.
    if (focusWidget() != m_posEdit || notches == 0)
        return false;
    const int caret = m_posEdit->cursorPosition();
    // E.g. "12.5" with the caret after "2" and two notches up gives 14.5, shown as "14.500000".
    const std::optional<WheelResult> r = wheelStepText(m_posEdit->text().toStdString(), caret, notches);
    if (!r)
        return false;
    m_posEdit->setText(QString::fromStdString(r->Text));
    // setText puts the caret at the end, so it is set back to its old character count for the next
    // notch.
    m_posEdit->setCursorPosition(caret);
    // The stepped value goes into the list directly, without parsing the new text again.
    m_positions[m_peak] = r->Value;
    if (m_preview)
        m_preview(m_positions);
    return true;
}

void TMpfPeakPropForm::okClick()
{
    // OK accepts only when the position edit holds a number. Otherwise the error box appears and
    // the dialog stays open.
    if (takePositionEdit())
        accept();
}

bool TMpfPeakPropForm::eventFilter(QObject *watched, QEvent *event)
{
    // Every wheel event on either edit is consumed here and handed to wheelEvent, even while the
    // label edit has focus; wheelNotches then ignores it.
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TMpfPeakPropForm::wheelEvent(QWheelEvent *event)
{
    // Integer division by Qt's standard step of 120: a delta of 240 gives two notches, while
    // smaller high-resolution deltas give zero and are ignored.
    const int notches = event->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
    wheelNotches(notches);
    // Accepted even when nothing stepped, so the event does not travel on to the parent.
    event->accept();
}

void TMpfPeakPropForm::showConversionError(const QString &text)
{
    // A modal box under the dialog's own title; it blocks until it is closed.
    QMessageBox::critical(this, windowTitle(), text);
}

// ---- Common parameters ---------------------------------------------------------------------------

TMpfCommonPropForm::TMpfCommonPropForm(QWidget *parent, const std::array<double, 6> &initial, bool asymmetric,
                                       int shape, Preview preview)
    : QDialog(parent), m_initial(initial), m_edited(initial), m_asymmetric(asymmetric),
      m_preview(std::move(preview))
{
    setObjectName(QStringLiteral("MpfCommonPropForm"));
    setWindowTitle(QStringLiteral("Edit common peak parameters"));
    // The titles follow the common-parameter index order (offset, slope, both widths, shape,
    // shift), and the enabled states below rely on that order.
    const char *titles[6] = {"Baseline offset", "Baseline slope", "FWHM low", "FWHM high", "Shape", "Shift"};
    auto *layout = new QVBoxLayout(this);
    for (int k = 0; k < kCommonParameterCount; ++k) {
        auto *box = new QGroupBox(QString::fromLatin1(titles[k]), this);
        auto *label = new QLabel(QStringLiteral("value:"), box);
        label->setObjectName(QStringLiteral("Par%1Label").arg(k));
        // Sized for a sample of the widest value text, so the labels and the fixed-size dialog
        // keep their width while a bar is dragged.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(
            QStringLiteral("value: -0.0000000E+000  (initial: -0.0000000E+000)")));
        auto *bar = new QSlider(Qt::Horizontal, box);
        bar->setObjectName(QStringLiteral("Par%1TrackBar").arg(k));
        // Positions 0 to 100, which applyTrackBar maps to a value; on the factor bars 50 stands
        // for the initial value.
        bar->setRange(0, 100);
        bar->setTickPosition(QSlider::NoTicks);
        // Set before the signal is connected, so the starting position fires neither
        // trackBarChange nor a preview.
        bar->setValue(initialTrackPosition(k, initial[size_t(k)]));
        connect(bar, &QSlider::valueChanged, this, [this, k](int p) { trackBarChange(k, p); });
        auto *v = new QVBoxLayout(box);
        v->addWidget(label);
        v->addWidget(bar);
        layout->addWidget(box);
        m_labels[size_t(k)] = label;
        m_bars[size_t(k)] = bar;
    }
    // The six group boxes are the layout's first items in parameter order, so a parameter's index
    // is its box's layout index. The right width is editable only for asymmetric peaks, because
    // symmetric ones copy it from the left width.
    layout->itemAt(CommonWidthRight)->widget()->setEnabled(asymmetric);
    // The shape box is enabled only for shape code 2, the same code prepareMultiMenu requires for
    // shape fitting.
    layout->itemAt(CommonShape)->widget()->setEnabled(shape == 2);

    auto *ok = dialogButton(this, "OKButton", "OK");
    auto *cancel = dialogButton(this, "CancelButton", "Cancel");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TMpfCommonPropForm::trackBarChange(int k, int p)
{
    applyTrackBar(m_edited, m_initial, k, p, m_asymmetric);
    const NumberSeparators sep = TMDIChild::localeSeparators();
    // All six labels are rewritten, not only bar k's, because moving the left width also changes
    // the right width on symmetric peaks.
    for (size_t i = 0; i < m_labels.size(); ++i)
        m_labels[i]->setText(QString::fromStdString(trackLabelText(m_edited[i], m_initial[i], sep)));
    // The preview receives the edited set on every slider move, including keyboard steps.
    if (m_preview)
        m_preview(m_edited);
}

} // namespace corvix
