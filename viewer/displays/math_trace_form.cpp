// SPDX-License-Identifier: GPL-3.0-or-later
#include "math_trace_form.h"

#include "profile_items.h"
#include "viewer_globals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace corvix {

namespace {

const char *const kHomePage = "https://beltoforion.de/en/muparser/";
const char *const kFunctionsPage = "https://beltoforion.de/en/muparser/features.php";

const char *const kExplanation =
    "This dialog lets you specify the functions used for calculating math traces. The variable names are "
    "\"p0\" up to \"pn\", n being the number of defined mass peaks - 1.  Note that positive values are "
    "coerced into the range 1.0E-18 to 1.0E18 in order to avoid overflow problems when using logarithmic "
    "scale. MS peak fit parameters are available as A, R,  FWHM, m, BG, H, mu, slope, FWHMtof and TOF. "
    "Segment profile fit parameters as segA,  segR,  segPos, segMu and segAsym.";

const char *const kFunctionItems[] = {"Average all defined mass peaks", "Sum all defined mass peaks",
                                      "Average mass peals in range", "Sum mass peaks in range"};

// Each colour is stored as the item data of the colour boxes, and the selected item's colour is
// written to the definition.
const QColor kStandardColours[] = {Qt::black,
                                   QColor(0x80, 0, 0),
                                   QColor(0, 0x80, 0),
                                   QColor(0x80, 0x80, 0),
                                   QColor(0, 0, 0x80),
                                   QColor(0x80, 0, 0x80),
                                   QColor(0, 0x80, 0x80),
                                   QColor(0x80, 0x80, 0x80),
                                   QColor(0xc0, 0xc0, 0xc0),
                                   Qt::red,
                                   Qt::green,
                                   Qt::yellow,
                                   Qt::blue,
                                   Qt::magenta,
                                   Qt::cyan,
                                   Qt::white};

QComboBox *colourBox(const QColor &current, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    for (const QColor &c : kStandardColours) {
        QPixmap swatch(24, 12);
        swatch.fill(c);
        box->addItem(QIcon(swatch), c.name(), c);
    }
    // A colour outside the standard list is appended as an extra item, so the box can still show
    // and keep it.
    int index = box->findData(current);
    if (index < 0) {
        QPixmap swatch(24, 12);
        swatch.fill(current);
        box->addItem(QIcon(swatch), current.name(), current);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    return box;
}

} // namespace

TMathTraceForm::TMathTraceForm(std::array<MathTraceDefinition, kMathTraceCount> &definitions, int nbrPeaks,
                               const std::vector<std::string> &massItems, const MathTraceFitSources &fits,
                               QWidget *parent)
    : QDialog(parent), m_definitions(definitions), m_nbrPeaks(nbrPeaks), m_fits(fits)
{
    setObjectName(QStringLiteral("MathTraceForm"));
    setWindowTitle(QStringLiteral("Math traces"));
    resize(555, 525);
    // Replaceable through setMessageHandler, for example to collect messages without a modal box.
    m_message = [this](const QString &text) { QMessageBox::warning(this, windowTitle(), text); };
    // Snapshot of the expressions at opening, which cancel restores.
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_shown[i] = m_definitions[i].Expression;

    auto *layout = new QVBoxLayout(this);
    auto *explanation = new QLabel(QString::fromLatin1(kExplanation), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    layout->addWidget(new QLabel(QStringLiteral("Math traces must be filled sequentially (no gaps)"), this));
    auto *functions = new QPushButton(QStringLiteral("Show supported operators and functions"), this);
    functions->setObjectName(QStringLiteral("ShowFunctionsButton"));
    connect(functions, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kFunctionsPage))); });
    layout->addWidget(functions);

    auto *grid = new QGridLayout;
    for (int i = 0; i < kMathTraceCount; ++i) {
        const QString n = QString::number(i + 1);
        grid->addWidget(new QLabel(QStringLiteral("Math trace ") + n, this), i, 0);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("MathTrace%1Edit").arg(n));
        // The filter records which trace edit last had focus, so the insertion helpers append to
        // that edit.
        edit->installEventFilter(this);
        // setText in showDefinitions does not emit editingFinished, so only the user's edits store
        // text through here.
        connect(edit, &QLineEdit::editingFinished, this, [this, i] {
            m_definitions[size_t(i)].Expression = m_edits[size_t(i)]->text().toStdString();
        });
        m_edits[size_t(i)] = edit;
        grid->addWidget(edit, i, 1);
        auto *colour = colourBox(m_definitions[size_t(i)].Color, this);
        colour->setObjectName(QStringLiteral("MathTrace%1ColorBox").arg(n));
        connect(colour, &QComboBox::currentIndexChanged, this, [this, i, colour](int index) {
            // Index -1 means the box has no selection, and the definition keeps its colour.
            if (index >= 0)
                m_definitions[size_t(i)].Color = colour->itemData(index).value<QColor>();
        });
        m_colours[size_t(i)] = colour;
        grid->addWidget(colour, i, 2);
    }
    layout->addLayout(grid);

    auto *massGroup = new QGroupBox(QStringLiteral("Insert mass peak variable"), this);
    auto *massLayout = new QHBoxLayout(massGroup);
    m_massSelect = new QComboBox(massGroup);
    m_massSelect->setObjectName(QStringLiteral("MassSelectComboBox"));
    m_massSelect->setStyleSheet(QStringLiteral("color: red"));
    // Only peaks that have both a count and a text are offered; item k inserts the variable pk.
    for (int k = 0; k < std::min(nbrPeaks, int(massItems.size())); ++k)
        m_massSelect->addItem(QString::fromLocal8Bit(massItems[size_t(k)]));
    // With no current item, choosing any entry emits activated, even when the same entry is chosen
    // again.
    m_massSelect->setCurrentIndex(-1);
    connect(m_massSelect, &QComboBox::activated, this, [this](int k) { append(peakVariableText(k)); });
    massLayout->addWidget(m_massSelect);
    layout->addWidget(massGroup);

    auto *functionGroup = new QGroupBox(QStringLiteral("Insert predefined traces"), this);
    auto *functionLayout = new QHBoxLayout(functionGroup);
    m_functionSelect = new QComboBox(functionGroup);
    m_functionSelect->setObjectName(QStringLiteral("FunctionSelectComboBox"));
    for (const char *item : kFunctionItems)
        m_functionSelect->addItem(QString::fromLatin1(item));
    m_functionSelect->setCurrentIndex(-1);
    connect(m_functionSelect, &QComboBox::activated, this, &TMathTraceForm::insertFunction);
    functionLayout->addWidget(m_functionSelect);
    functionLayout->addWidget(new QLabel(QStringLiteral("range start"), functionGroup));
    m_rangeStart = new QLineEdit(QStringLiteral("0"), functionGroup);
    m_rangeStart->setObjectName(QStringLiteral("RangeStartEdit"));
    functionLayout->addWidget(m_rangeStart);
    functionLayout->addWidget(new QLabel(QStringLiteral("range end"), functionGroup));
    // Defaults to the last peak, clamped to 0 when no peaks are defined.
    m_rangeEnd = new QLineEdit(QString::number(std::max(nbrPeaks - 1, 0)), functionGroup);
    m_rangeEnd->setObjectName(QStringLiteral("RangeEndEdit"));
    functionLayout->addWidget(m_rangeEnd);
    layout->addWidget(functionGroup);

    auto *buttons = new QHBoxLayout;
    auto *powered =
        new QLabel(QStringLiteral("<a href=\"%1\">Powered by muParser</a> (%1)").arg(kHomePage), this);
    powered->setObjectName(QStringLiteral("PoweredByLabel"));
    powered->setOpenExternalLinks(true);
    buttons->addWidget(powered);
    buttons->addStretch();
    auto *clear = new QPushButton(QStringLiteral("Clear all"), this);
    clear->setObjectName(QStringLiteral("ClearAllButton"));
    connect(clear, &QPushButton::clicked, this, &TMathTraceForm::clearAll);
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &TMathTraceForm::cancel);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TMathTraceForm::validateAndClose);
    buttons->addWidget(clear);
    buttons->addWidget(cancelButton);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // Runs after every edit exists, since it writes into all of m_edits.
    showDefinitions();
}

bool TMathTraceForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        for (int i = 0; i < kMathTraceCount; ++i)
            if (watched == m_edits[size_t(i)])
                m_lastFocus = i;
    // The event is passed on, so focus handling in the edits is unchanged.
    return QDialog::eventFilter(watched, event);
}

void TMathTraceForm::showDefinitions()
{
    for (size_t i = 0; i < m_edits.size(); ++i)
        m_edits[i]->setText(QString::fromStdString(m_definitions[i].Expression));
}

void TMathTraceForm::storeEdits()
{
    // The edit with the focus has not lost it when a button is triggered from the keyboard.
    for (size_t i = 0; i < m_edits.size(); ++i)
        m_definitions[i].Expression = m_edits[i]->text().toStdString();
}

void TMathTraceForm::append(const std::string &text)
{
    // m_lastFocus starts at 0, so before any edit has had focus, text goes into trace 1.
    QLineEdit *edit = m_edits[size_t(m_lastFocus)];
    edit->setText(edit->text() + QString::fromStdString(text));
    // The definition is updated at once rather than waiting for editingFinished, and the caret is
    // moved to the end so the next insertion follows this one.
    m_definitions[size_t(m_lastFocus)].Expression = edit->text().toStdString();
    edit->setFocus();
    edit->setCursorPosition(int(edit->text().size()));
}

void TMathTraceForm::insertFunction(int item)
{
    // With no peaks, every predefined text would be an empty sum, so nothing is inserted.
    if (m_nbrPeaks < 1)
        return;
    switch (item) {
    case 0:
        append(averageAllPeaksText(m_nbrPeaks));
        return;
    case 1:
        append(sumAllPeaksText(m_nbrPeaks));
        return;
    case 2:
    case 3: {
        // Item 2 is the averaging range and item 3 the plain sum. Both edits are trimmed, so
        // surrounding spaces do not make the numbers fail.
        const RangeInsert r = peakRangeText(item == 2, m_rangeStart->text().trimmed().toStdString(),
                                            m_rangeEnd->text().trimmed().toStdString(), m_nbrPeaks);
        switch (r.Kind) {
        case RangeInsertKind::Insert:
            append(r.Text);
            break;
        case RangeInsertKind::ResetEnd:
            // The corrected value is written back without inserting anything, so the user must
            // choose the entry again.
            m_rangeEnd->setText(QString::number(r.NewValue));
            break;
        case RangeInsertKind::ResetStart:
            m_rangeStart->setText(QString::number(r.NewValue));
            break;
        case RangeInsertKind::NotANumber:
            m_message(QString::fromStdString(r.Text));
            break;
        }
        return;
    }
    default:
        return;
    }
}

void TMathTraceForm::validateAndClose()
{
    // Storing first catches an edit that still has focus when OK is triggered from the keyboard.
    storeEdits();
    std::array<std::string, kMathTraceCount> expressions;
    for (size_t i = 0; i < expressions.size(); ++i)
        expressions[i] = m_definitions[i].Expression;
    if (auto error = validateMathTraces(expressions, m_nbrPeaks, m_fits)) {
        m_message(QString::fromStdString(error->Text));
        // The failing trace gets focus and becomes the target of later insertions. The offending
        // token is selected; if there is no token, the caret is placed at the error position,
        // which for a gap error is 0 in the empty slot.
        QLineEdit *edit = m_edits[size_t(error->Trace)];
        edit->setFocus();
        m_lastFocus = error->Trace;
        if (error->SelectionLength > 0)
            edit->setSelection(error->SelectionStart, error->SelectionLength);
        else
            edit->setCursorPosition(error->SelectionStart);
        return;
    }
    accept();
}

void TMathTraceForm::clearAll()
{
    // Only the expressions are cleared; the colours stay as chosen.
    for (auto &d : m_definitions)
        d.Expression.clear();
    showDefinitions();
}

void TMathTraceForm::cancel()
{
    // Only expressions are restored; colour changes made in the dialog remain in the definitions.
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_definitions[i].Expression = m_shown[i];
    showDefinitions();
    // Cancel then runs the same check as OK, so the dialog ends accepted when the restored
    // expressions validate, and editMathTraces rebuilds the evaluators from them.
    validateAndClose();
}

void editMathTraces(TMainForm &form)
{
    // The evaluators read these arrays at each evaluation, so the arrays live in the main window
    // for as long as the window can hold the evaluators.
    const MathTraceFitSources fits{form.PeakFitResult.data(), form.SegmentFitResult.data()};
    TMathTraceForm dialog(form.MathTraces, V.NbrPeaks, profileItems(V.PeakList, false), fits, &form);
    if (dialog.exec() == QDialog::Accepted) {
        std::vector<std::string> expressions;
        // Empty slots are skipped. Validation has already refused gaps, so the filled traces keep
        // their positions.
        for (const MathTraceDefinition &d : form.MathTraces)
            if (!d.Expression.empty())
                expressions.push_back(d.Expression);
        // No defined traces leaves MathTraceParsers null rather than holding an evaluator with
        // nothing to evaluate.
        if (expressions.empty())
            form.MathTraceParsers.reset();
        else
            form.MathTraceParsers = std::make_shared<MathTraceEvaluator>(std::move(expressions), fits);
        form.MathTracesChanged = true;
        form.Refresh();
        return;
    }
    // A rejected dialog, for example one closed by its window frame, unticks the math trace box in
    // each open profile display.
    for (ChildKind kind : {ChildKind::BufWrite, ChildKind::Segment, ChildKind::Buf})
        if (QWidget *display = form.child(kind))
            if (auto *box = display->findChild<QCheckBox *>(QStringLiteral("MathTraceCheckBox")))
                box->setChecked(false);
}

} // namespace corvix
