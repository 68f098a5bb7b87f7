// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_table_editor.h"

#include "datafile.h"
#include "debug_output.h"
#include "file_source_controller.h"
#include "isotope_merge.h"
#include "main_form.h"
#include "number_text.h"
#include "progress_form.h"
#include "single_choice_dialog.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace corvix {

namespace {

// Grid column order; ColumnCount (5) sizes the column and width arrays.
enum Column { NumberColumn, LabelColumn, MassColumn, LowColumn, HighColumn, ColumnCount };

constexpr const char *kApplyHint = "Saves the current table and resolution parameters to the HDF5 file and "
                                   "(re)creates peak dataset ";
constexpr const char *kFileGoneText =
    "The data file this editor was opened on is no longer open; nothing was "
    "written.";

bool isEnter(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    // Matches both the main Return key and the keypad Enter.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The grid's cell editor: Enter commits the cell as usual, then the editor looks for formulas in
// the mass column, once the committed text is in the grid.
class EnterAwareDelegate : public QStyledItemDelegate
{
  public:
    // The form is held as a QPointer. The queued call is posted to the form as its context, so it
    // runs only after the base class has finished with the editor.
    EnterAwareDelegate(TPeakTableForm *form) : QStyledItemDelegate(form), m_form(form) {}

  protected:
    bool eventFilter(QObject *editor, QEvent *event) override
    {
        const bool enter = isEnter(event);
        // The base class commits the editor's text as usual, and its result is returned unchanged.
        // The mass scan is only queued after it.
        const bool handled = QStyledItemDelegate::eventFilter(editor, event);
        if (enter)
            QMetaObject::invokeMethod(
                m_form, [form = m_form] { form->PeakTableGridKeyPress(); }, Qt::QueuedConnection);
        return handled;
    }

  private:
    QPointer<TPeakTableForm> m_form;
};

QString qstr(const std::string &text)
{
    return QString::fromStdString(text);
}

// The shortest text that reads back as the same float.
std::string floatText(float value, char decimalPoint)
{
    char buf[64];
    // std::to_chars with no format gives the shortest text that reads back to the same float. With
    // a ',' separator, for example, 0.1f becomes "0,1".
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, r.ptr);
    std::replace(s.begin(), s.end(), '.', decimalPoint);
    return s;
}

std::string libraryText(int code)
{
    // The library's message for the code, followed by the number in parentheses.
    return std::string(VmTranslateReturnValue(code)) + " (" + std::to_string(code) + ")";
}

QPushButton *button(QWidget *parent, const char *name, const char *caption)
{
    auto *b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Keeps Enter in the grid or a line edit from pressing a dialog button, which QDialog does
    // with auto-default buttons.
    b->setAutoDefault(false);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption, bool checked)
{
    auto *b = new QCheckBox(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setChecked(checked);
    return b;
}

QLineEdit *lineEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QLabel *label(QWidget *parent, const char *name, const char *caption)
{
    auto *l = new QLabel(QString::fromLatin1(caption), parent);
    // A null name leaves the object name unset.
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

TPeakTableForm::TPeakTableForm(TMainForm &form, std::function<void(const std::string &)> reload)
    : QDialog(&form), m_form(form), m_reload(std::move(reload)), m_path(form.DataFileName)
{
    setObjectName(QStringLiteral("PeakTableForm"));
    setWindowTitle(QStringLiteral("Velmar HDF5 mass table editor"));
    const QString point = QLocale().decimalPoint();
    // The decimal point is taken from the locale only when it is one ASCII character, for example
    // ','. Anything else falls back to '.'.
    m_decimalPoint = point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
    m_message = [this](const QString &text) { QMessageBox::warning(this, windowTitle(), text); };
    m_choose = [this](const LabelQuestion &q) {
        QStringList choices;
        for (const std::string &c : q.Choices)
            choices << qstr(c);
        TSingleChoiceDialogForm dialog(qstr(q.Caption), qstr(q.Text), choices, this);
        const QPoint centre = mapToGlobal(rect().center());
        dialog.move(centre - QPoint(dialog.width() / 2, dialog.height() / 2));
        // exec's result minus kFirstChoice is the 0-based index of the chosen answer.
        // PeakTableGridKeyPress treats 1 as "use the formula as label".
        return dialog.exec() - TSingleChoiceDialogForm::kFirstChoice;
    };
    buildControls();
    fillGrid();
}

TPeakTableForm::~TPeakTableForm() = default;

void TPeakTableForm::buildControls()
{
    PeakTableGrid = new QTableWidget(0, ColumnCount, this);
    PeakTableGrid->setObjectName(QStringLiteral("PeakTableGrid"));
    PeakTableGrid->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Label"),
                                              QStringLiteral("Mass"), QStringLiteral("lower limit"),
                                              QStringLiteral("upper limit")});
    PeakTableGrid->verticalHeader()->hide();
    PeakTableGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Enter inside a cell editor is caught by the delegate. Enter on the grid itself is caught by
    // the form's eventFilter.
    PeakTableGrid->setItemDelegate(new EnterAwareDelegate(this));
    PeakTableGrid->installEventFilter(this);
    const QFontMetrics fm(PeakTableGrid->font());
    // Rows are at least 18 px high, or the font height plus 4 px if that is taller.
    PeakTableGrid->verticalHeader()->setDefaultSectionSize(std::max(18, fm.height() + 4));
    // The widths of the layout, or what a number of the table and each caption need.
    const int number = fm.horizontalAdvance(QStringLiteral("0000.00000")) + 12;
    // Labels of isotope clusters ("44-CO2 (1.1%)") fit without cutting.
    const int widths[ColumnCount] = {
        std::max(25, fm.horizontalAdvance(QStringLiteral("000")) + 12),
        std::max(90, fm.horizontalAdvance(QStringLiteral("000-C6H5Br (100.0%)")) + 12), std::max(65, number),
        std::max(65, number), std::max(65, number)};
    // Each column gets the larger of its content width and its caption width plus 16 px.
    for (int c = 0; c < ColumnCount; ++c) {
        const int caption = fm.horizontalAdvance(PeakTableGrid->horizontalHeaderItem(c)->text()) + 16;
        PeakTableGrid->setColumnWidth(c, std::max(widths[c], caption));
    }
    // The grid's minimum width is all columns, both frame edges and 20 px spare, so no column is
    // cut at the smallest size.
    int gridWidth = 2 * PeakTableGrid->frameWidth() + 20;
    for (int c = 0; c < ColumnCount; ++c)
        gridWidth += PeakTableGrid->columnWidth(c);
    PeakTableGrid->setMinimumWidth(gridWidth);

    LoadPeakButton = button(this, "LoadPeakButton", "Load table");
    SavePeakButton = button(this, "SavePeakButton", "Save table");
    ApplyButton = button(this, "ApplyButton", "Save to HDF5");
    ApplyButton->setToolTip(QString::fromLatin1(kApplyHint));
    CloseButton = button(this, "CloseButton", "Close");
    AddLineButton = button(this, "AddLineButton", "Add Line");
    DeleteLineButton = button(this, "DeleteLineButton", "Delete Line");
    SortTableButton = button(this, "SortTableButton", "Sort Lines");

    auto *resolution = new QGroupBox(QStringLiteral("Resolution"), this);
    resolution->setObjectName(QStringLiteral("ResolutionGroupBox"));
    R0Edit = lineEdit(resolution, "R0Edit");
    m0Edit = lineEdit(resolution, "m0Edit");
    dmEdit = lineEdit(resolution, "dmEdit");
    // The edits are filled before the textChanged connections at the end of this method exist.
    // This setup therefore neither writes back to V nor shows warnings.
    R0Edit->setText(qstr(floatText(V.MassCalibR0, m_decimalPoint)));
    m0Edit->setText(qstr(floatText(V.MassCalibM0, m_decimalPoint)));
    dmEdit->setText(qstr(floatText(V.MassCalibDm, m_decimalPoint)));
    CalcTimesButton = button(resolution, "CalcTimesButton", "Calc. borders");
    auto *resolutionLayout = new QFormLayout(resolution);
    resolutionLayout->addRow(QStringLiteral("R0:"), R0Edit);
    resolutionLayout->addRow(QStringLiteral("m0:"), m0Edit);
    resolutionLayout->addRow(QStringLiteral("dm:"), dmEdit);
    resolutionLayout->addRow(CalcTimesButton);

    auto *cluster = new QGroupBox(QStringLiteral("Add isotope cluster"), this);
    cluster->setObjectName(QStringLiteral("IsotopeClusterGroupBox"));
    FormulaEdit = lineEdit(cluster, "FormulaEdit");
    // The Add button stays disabled until FormulaEditChange yields a pattern and
    // ThresholdEditChange counts isotopes above the threshold.
    FormulaEdit->setText(QStringLiteral("Enter molecular formula"));
    FormulaLabel = label(cluster, "FormulaLabel", "invalid molecular formula");
    ThresholdEdit = lineEdit(cluster, "ThresholdEdit");
    ThresholdEdit->setText(QStringLiteral("0.01"));
    ThresholdEdit->setMaximumWidth(fm.horizontalAdvance(QStringLiteral("0.000001")) + 16);
    ThresholdLabel = label(cluster, "ThresholdLabel", "(0 isotopes)");
    RelativeAbundanceCheckBox = checkBox(cluster, "RelativeAbundanceCheckBox", "rel. abundance", true);
    GenerateBordersCheckBox =
        checkBox(cluster, "GenerateBordersCheckBox", "generate resolution borders", true);
    AddIsoClusterButton = button(cluster, "AddIsoClusterButton", "Add");
    AddIsoClusterButton->setEnabled(false);
    auto *clusterLayout = new QVBoxLayout(cluster);
    clusterLayout->addWidget(FormulaEdit);
    clusterLayout->addWidget(FormulaLabel);
    auto *thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(label(cluster, nullptr, "abundance threshold"));
    thresholdRow->addWidget(ThresholdEdit);
    thresholdRow->addWidget(ThresholdLabel, 1);
    clusterLayout->addLayout(thresholdRow);
    clusterLayout->addWidget(RelativeAbundanceCheckBox);
    clusterLayout->addWidget(GenerateBordersCheckBox);
    clusterLayout->addWidget(AddIsoClusterButton);

    auto *peakData = new QGroupBox(QStringLiteral("Peak data"), this);
    peakData->setObjectName(QStringLiteral("PeakDataGroupBox"));
    CheckBox1 = checkBox(peakData, "CheckBox1", "HR", false);
    CustomChunkingCheckBox = checkBox(peakData, "CustomChunkingCheckBox", "", false);
    CustomChunkLabel = label(peakData, "CustomChunkLabel", "custom chunk");
    CustomChunkPeakCheckBox = checkBox(peakData, "CustomChunkPeakCheckBox", "peaks", true);
    CustomChunkSegCheckBox = checkBox(peakData, "CustomChunkSegCheckBox", "segments", true);
    CustomChunkBufCheckBox = checkBox(peakData, "CustomChunkBufCheckBox", "bufs", false);
    CustomChunkWriteCheckBox = checkBox(peakData, "CustomChunkWriteCheckBox", "writes", false);
    CompressionUpDown = new QSpinBox(peakData);
    CompressionUpDown->setObjectName(QStringLiteral("CompressionUpDown"));
    CompressionUpDown->setRange(0, 9);
    // Compression levels 0 to 9, starting at 4 to match the "CL: 4" label.
    // CompressionUpDownChangingEx keeps the label current.
    CompressionUpDown->setValue(4);
    CompressionLabel = label(peakData, "CompressionLabel", "CL: 4");
    auto *peakLayout = new QGridLayout(peakData);
    peakLayout->addWidget(CheckBox1, 0, 0);
    auto *chunkRow = new QHBoxLayout;
    chunkRow->addWidget(CustomChunkingCheckBox);
    chunkRow->addWidget(CustomChunkLabel, 1);
    peakLayout->addLayout(chunkRow, 0, 1);
    peakLayout->addWidget(CustomChunkPeakCheckBox, 1, 0);
    peakLayout->addWidget(CustomChunkSegCheckBox, 1, 1);
    peakLayout->addWidget(CustomChunkBufCheckBox, 2, 0);
    peakLayout->addWidget(CustomChunkWriteCheckBox, 2, 1);
    auto *compressionRow = new QHBoxLayout;
    compressionRow->addWidget(CompressionLabel);
    compressionRow->addWidget(CompressionUpDown);
    compressionRow->addStretch(1);
    peakLayout->addLayout(compressionRow, 3, 0, 1, 2);
    // The custom chunk controls start disabled. CustomChunkingCheckBoxClick enables them.
    for (QWidget *w :
         {static_cast<QWidget *>(CustomChunkLabel), static_cast<QWidget *>(CustomChunkPeakCheckBox),
          static_cast<QWidget *>(CustomChunkSegCheckBox), static_cast<QWidget *>(CustomChunkBufCheckBox),
          static_cast<QWidget *>(CustomChunkWriteCheckBox)})
        w->setEnabled(false);

    auto *side = new QVBoxLayout;
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(LoadPeakButton);
    fileRow->addWidget(SavePeakButton);
    side->addLayout(fileRow);
    auto *lineRow = new QHBoxLayout;
    lineRow->addWidget(AddLineButton);
    lineRow->addWidget(DeleteLineButton);
    lineRow->addWidget(SortTableButton);
    side->addLayout(lineRow);
    side->addWidget(resolution);
    side->addWidget(cluster);
    side->addWidget(peakData);
    side->addStretch(1);
    auto *closeRow = new QHBoxLayout;
    closeRow->addWidget(ApplyButton);
    closeRow->addWidget(CloseButton);
    side->addLayout(closeRow);

    auto *top = new QHBoxLayout(this);
    top->addWidget(PeakTableGrid, 1);
    top->addLayout(side);

    connect(LoadPeakButton, &QPushButton::clicked, this, &TPeakTableForm::LoadPeakButtonClick);
    connect(SavePeakButton, &QPushButton::clicked, this, &TPeakTableForm::SavePeakButtonClick);
    connect(ApplyButton, &QPushButton::clicked, this, &TPeakTableForm::ApplyButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TPeakTableForm::close);
    connect(AddLineButton, &QPushButton::clicked, this, &TPeakTableForm::AddLineButtonClick);
    connect(DeleteLineButton, &QPushButton::clicked, this, &TPeakTableForm::DeleteLineButtonClick);
    connect(SortTableButton, &QPushButton::clicked, this, &TPeakTableForm::SortTableButtonClick);
    connect(CalcTimesButton, &QPushButton::clicked, this, &TPeakTableForm::CalcTimesButtonClick);
    connect(AddIsoClusterButton, &QPushButton::clicked, this, &TPeakTableForm::AddIsoClusterButtonClick);
    // Each resolution edit writes its own V field as soon as its text parses.
    connect(R0Edit, &QLineEdit::textChanged, this, [this] { resolutionEditChange(R0Edit, V.MassCalibR0); });
    connect(m0Edit, &QLineEdit::textChanged, this, [this] { resolutionEditChange(m0Edit, V.MassCalibM0); });
    connect(dmEdit, &QLineEdit::textChanged, this, [this] { resolutionEditChange(dmEdit, V.MassCalibDm); });
    connect(FormulaEdit, &QLineEdit::textChanged, this, &TPeakTableForm::FormulaEditChange);
    connect(ThresholdEdit, &QLineEdit::textChanged, this, &TPeakTableForm::ThresholdEditChange);
    connect(CustomChunkingCheckBox, &QCheckBox::clicked, this, &TPeakTableForm::CustomChunkingCheckBoxClick);
    connect(CompressionUpDown, &QSpinBox::valueChanged, this, &TPeakTableForm::CompressionUpDownChangingEx);
}

// ---------------------------------------------------------------------------------------------
// The grid

void TPeakTableForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Filled again when the dialog first shows; a window restored later keeps the user's edits.
    if (!m_shown) {
        m_shown = true;
        fillGrid();
    }
}

void TPeakTableForm::closeEvent(QCloseEvent *event)
{
    // No close while a writer is running in runWriter.
    if (m_writing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TPeakTableForm::reject()
{
    // Escape calls reject rather than closeEvent, so reject is guarded as well.
    if (!m_writing)
        QDialog::reject();
}

void TPeakTableForm::fillGrid()
{
    const std::vector<TPeakPar> &peaks = V.PeakList;
    // Emptying the grid first drops the old items. At least one row is kept, so there is always a
    // line to type into.
    PeakTableGrid->setRowCount(0);
    PeakTableGrid->setRowCount(std::max<int>(1, int(peaks.size())));
    for (int row = 0; row < PeakTableGrid->rowCount(); ++row) {
        if (std::size_t(row) < peaks.size()) {
            const TPeakPar &p = peaks[std::size_t(row)];
            setCellString(row, LabelColumn,
                          QString::fromUtf8(p.Label, int(strnlen(p.Label, sizeof p.Label))));
            setNumberCell(row, MassColumn, p.Mass);
            setNumberCell(row, LowColumn, p.LowBorder);
            setNumberCell(row, HighColumn, p.HighBorder);
        } else {
            for (int c = LabelColumn; c < ColumnCount; ++c)
                setCellString(row, c, QString());
        }
    }
    renumber();
    PeakTableGrid->setCurrentCell(0, LabelColumn);
}

QString TPeakTableForm::cellString(int row, int column) const
{
    const QTableWidgetItem *item = PeakTableGrid->item(row, column);
    // A cell with no item reads as empty.
    return item ? item->text() : QString();
}

void TPeakTableForm::setCellString(int row, int column, const QString &text)
{
    QTableWidgetItem *item = PeakTableGrid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        // Items are created lazily. Number cells are enabled but neither editable nor selectable,
        // and drawn in the button colour.
        if (column == NumberColumn) {
            item->setFlags(Qt::ItemIsEnabled);
            item->setBackground(palette().button());
        }
        PeakTableGrid->setItem(row, column, item);
    }
    item->setText(text);
}

void TPeakTableForm::setNumberCell(int row, int column, double value)
{
    setCellString(row, column, qstr(cellText(value, m_decimalPoint)));
}

void TPeakTableForm::setLine(int row, const PeakLine &line)
{
    setCellString(row, LabelColumn, qstr(line.Label));
    setCellString(row, MassColumn, qstr(line.Mass));
    setCellString(row, LowColumn, qstr(line.LowBorder));
    setCellString(row, HighColumn, qstr(line.HighBorder));
}

void TPeakTableForm::renumber()
{
    for (int row = 0; row < PeakTableGrid->rowCount(); ++row)
        setCellString(row, NumberColumn, QString::number(row + 1));
}

void TPeakTableForm::appendRow()
{
    const int row = PeakTableGrid->rowCount();
    PeakTableGrid->insertRow(row);
    for (int c = LabelColumn; c < ColumnCount; ++c)
        setCellString(row, c, QString());
    setCellString(row, NumberColumn, QString::number(row + 1));
}

void TPeakTableForm::removeRow(int row)
{
    PeakTableGrid->removeRow(row);
    renumber();
}

std::vector<PeakLine> TPeakTableForm::lines() const
{
    std::vector<PeakLine> out;
    out.reserve(std::size_t(PeakTableGrid->rowCount()));
    // Takes the raw text of every row, blank rows included; parsing and checking happen in the
    // callers' helpers.
    for (int row = 0; row < PeakTableGrid->rowCount(); ++row)
        out.push_back({cellString(row, LabelColumn).toStdString(), cellString(row, MassColumn).toStdString(),
                       cellString(row, LowColumn).toStdString(), cellString(row, HighColumn).toStdString()});
    return out;
}

bool TPeakTableForm::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on the grid itself; Enter inside a cell editor (which has the focus then) comes
    // through the delegate.
    if (watched == PeakTableGrid && isEnter(event)) {
        PeakTableGridKeyPress();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TPeakTableForm::PeakTableGridKeyPress()
{
    for (int row = 0; row < PeakTableGrid->rowCount(); ++row) {
        const QString cell = cellString(row, MassColumn);
        // Cells that already hold a number are skipped. Any other text is tried as a molecular
        // formula.
        if (cellNumber(cell.toStdString()))
            continue;
        const std::string formula = cell.toStdString();
        double mass = 0;
        if (VmGetMoleculeMass(formula.c_str(), &mass) != VM_SUCCESS) {
            // An invalid formula is reported and its row left unchanged; the scan goes on with the
            // next row.
            message(invalidFormulaText(formula));
            continue;
        }
        setNumberCell(row, MassColumn, mass);
        // The question is built from the new mass text, the current label and the formula.
        const LabelQuestion q = labelQuestion(cellString(row, MassColumn).toStdString(),
                                              cellString(row, LabelColumn).toStdString(), formula);
        if (m_choose(q) == 1)
            setCellString(row, LabelColumn, cell);
    }
}

void TPeakTableForm::AddLineButtonClick()
{
    appendRow();
}

void TPeakTableForm::DeleteLineButtonClick()
{
    const int row = PeakTableGrid->currentRow();
    // Never removes the last row, and does nothing when no row is current.
    if (PeakTableGrid->rowCount() <= 1 || row < 0)
        return;
    removeRow(row);
}

void TPeakTableForm::SortTableButtonClick()
{
    ParsedLines parsed = parseLines(lines());
    // A parse error is reported and the grid is left as it was.
    if (!parsed.Error.empty()) {
        message(parsed.Error);
        return;
    }
    sortByMass(parsed.Lines);
    // The sorted lines are written back from the first row on.
    for (int row = 0; row < int(parsed.Lines.size()); ++row) {
        const CPeakPar &p = parsed.Lines[std::size_t(row)];
        setCellString(row, LabelColumn, qstr(p.Label));
        setNumberCell(row, MassColumn, p.Mass);
        setNumberCell(row, LowColumn, p.LowBorder);
        setNumberCell(row, HighColumn, p.HighBorder);
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution

void TPeakTableForm::resolutionEditChange(QLineEdit *edit, float &target)
{
    const std::string text = edit->text().toStdString();
    // An empty field is ignored, so clearing it to retype does not show a warning.
    if (text.empty())
        return;
    const std::optional<double> v = cellNumber(text);
    // The value must be finite as a float. For example, 1e40 parses as a finite double but is
    // infinite as a float, so it is rejected.
    if (!v || !std::isfinite(static_cast<float>(*v))) {
        message(conversionErrorText(text));
        return;
    }
    target = static_cast<float>(*v);
}

void TPeakTableForm::CalcTimesButtonClick()
{
    const std::pair<QLineEdit *, float *> edits[] = {
        {R0Edit, &V.MassCalibR0}, {m0Edit, &V.MassCalibM0}, {dmEdit, &V.MassCalibDm}};
    // The three edits are read again without warnings; an invalid edit leaves its V value as it
    // was.
    for (const auto &[edit, target] : edits) {
        const std::optional<double> v = cellNumber(edit->text().toStdString());
        if (v && std::isfinite(static_cast<float>(*v)))
            *target = static_cast<float>(*v);
    }
    // Every mass first: a bad cell changes no line.
    std::vector<double> masses;
    for (int row = 0; row < PeakTableGrid->rowCount(); ++row) {
        const std::string cell = cellString(row, MassColumn).toStdString();
        const std::optional<double> m = cellNumber(cell);
        if (!m) {
            message(conversionErrorText(cell));
            return;
        }
        masses.push_back(*m);
    }
    int kept = 0;
    // Rows for which resolutionBorders returns nothing keep their limits and are counted. Every
    // other row gets new lower and upper limits.
    for (int row = 0; row < int(masses.size()); ++row) {
        const double m = masses[std::size_t(row)];
        const auto b = resolutionBorders(
            m, VmEvalResolution(V.MassCalibR0, V.MassCalibM0, V.MassCalibDm, static_cast<float>(m)));
        if (!b) {
            ++kept;
            continue;
        }
        setNumberCell(row, LowColumn, b->first);
        setNumberCell(row, HighColumn, b->second);
    }
    // With kept = 2, the message reads "2 lines keep their limits: ... at their mass."
    if (kept > 0)
        message(std::to_string(kept) + (kept == 1 ? " line keeps its" : " lines keep their") +
                " limits: R0, m0 and dm give no positive resolving power at " +
                (kept == 1 ? "its" : "their") + " mass.");
}

// ---------------------------------------------------------------------------------------------
// Isotope clusters

void TPeakTableForm::FormulaEditChange()
{
    const std::string text = FormulaEdit->text().toStdString();
    double mass = 0;
    // On empty or invalid text, only the label changes and the count is recomputed; m_pattern and
    // m_formula are not changed.
    if (text.empty() || VmGetMoleculeMass(text.c_str(), &mass) != VM_SUCCESS) {
        FormulaLabel->setText(QStringLiteral("invalid molecular formula"));
        ThresholdEditChange();
        return;
    }
    // The formula is kept for the labels of the cluster rows that AddIsoClusterButtonClick
    // creates.
    m_formula = text;
    FormulaLabel->setText(QStringLiteral("calculating..."));
    // Painted at once; no events are let through while the pattern is computed, so neither a
    // second change nor "Close" can come in between.
    FormulaLabel->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Isotopologues the instrument cannot separate make one peak, as in its spectra.
    const double distance =
        isotopeMergeDistance(mass, VmEvalResolution(V.MassCalibR0, V.MassCalibM0, V.MassCalibDm, mass));
    int count = 0;
    // The first call, with null arrays, asks only for the count and is expected to return VM_SIZE.
    // Any other result is logged and the code carries on.
    if (VmGetIsotopePattern(text.c_str(), distance, &count, nullptr, nullptr) != VM_SIZE)
        debugOut("Unexpected result in isotope pattern calculation");
    m_pattern = IsotopePattern{};
    int rc = VM_NO_MEMORY;
    try {
        // A negative count gives empty arrays. A failed allocation is turned into VM_NO_MEMORY
        // rather than leaving the function.
        const std::size_t n = std::size_t(std::max(0, count));
        m_pattern.Masses.resize(n);
        m_pattern.Abundances.resize(n);
        rc = VmGetIsotopePattern(text.c_str(), distance, &count, m_pattern.Masses.data(),
                                 m_pattern.Abundances.data());
    } catch (const std::bad_alloc &) {
        rc = VM_NO_MEMORY;
    }
    QApplication::restoreOverrideCursor();
    // The pattern is accepted only on success with a count that fits the arrays. The arrays are
    // then cut to that count.
    if (rc == VM_SUCCESS && count >= 0 && std::size_t(count) <= m_pattern.Masses.size()) {
        m_pattern.Masses.resize(std::size_t(count));
        m_pattern.Abundances.resize(std::size_t(count));
        FormulaLabel->setText(QStringLiteral("%1 isotopes").arg(count));
    } else {
        // The count of a failed call may exceed the arrays: no pattern at all.
        m_pattern = IsotopePattern{};
        FormulaLabel->setText(QStringLiteral("error generating isotope pattern"));
    }
    ThresholdEditChange();
}

void TPeakTableForm::ThresholdEditChange()
{
    const std::optional<double> t = cellNumber(ThresholdEdit->text().toStdString());
    // With no pattern the count is 0, and Add stays disabled.
    m_isotopesAboveThreshold = m_pattern.Masses.empty() ? 0 : countPassing(m_pattern.Abundances, t);
    ThresholdLabel->setText(QStringLiteral("(%1 isotopes)").arg(m_isotopesAboveThreshold));
    AddIsoClusterButton->setEnabled(m_isotopesAboveThreshold > 0);
}

void TPeakTableForm::AddIsoClusterButtonClick()
{
    const std::string text = ThresholdEdit->text().toStdString();
    const std::optional<double> t = cellNumber(text);
    // The threshold is parsed again at click time; unparsable text is reported and nothing is
    // added.
    if (!t) {
        message(conversionErrorText(text));
        return;
    }
    ClusterOptions o;
    o.Threshold = *t;
    o.RelativeAbundance = RelativeAbundanceCheckBox->isChecked();
    o.GenerateBorders = GenerateBordersCheckBox->isChecked();
    o.R0 = V.MassCalibR0;
    o.M0 = V.MassCalibM0;
    o.Dm = V.MassCalibDm;
    // Each cluster peak is appended as a new row after all existing rows, blank ones included.
    for (const CPeakPar &p : isotopeCluster(m_pattern, m_formula, o)) {
        appendRow();
        const int row = PeakTableGrid->rowCount() - 1;
        setCellString(row, LabelColumn, qstr(p.Label));
        setNumberCell(row, MassColumn, p.Mass);
        setNumberCell(row, LowColumn, p.LowBorder);
        setNumberCell(row, HighColumn, p.HighBorder);
    }
}

// ---------------------------------------------------------------------------------------------
// Options of the peak data

void TPeakTableForm::CustomChunkingCheckBoxClick()
{
    const bool on = CustomChunkingCheckBox->isChecked();
    for (QWidget *w :
         {static_cast<QWidget *>(CustomChunkLabel), static_cast<QWidget *>(CustomChunkPeakCheckBox),
          static_cast<QWidget *>(CustomChunkSegCheckBox), static_cast<QWidget *>(CustomChunkBufCheckBox),
          static_cast<QWidget *>(CustomChunkWriteCheckBox)})
        w->setEnabled(on);
    // Turning custom chunking off resets the four choices to their starting state: peaks and
    // segments on, bufs and writes off.
    if (!on) {
        CustomChunkPeakCheckBox->setChecked(true);
        CustomChunkSegCheckBox->setChecked(true);
        CustomChunkBufCheckBox->setChecked(false);
        CustomChunkWriteCheckBox->setChecked(false);
    }
}

void TPeakTableForm::CompressionUpDownChangingEx(int position)
{
    CompressionLabel->setText(QStringLiteral("CL: %1").arg(position));
}

// ---------------------------------------------------------------------------------------------
// Mass table files

void TPeakTableForm::SavePeakButtonClick()
{
    QFileDialog dialog(this, QStringLiteral("Save mass table..."));
    dialog.setObjectName(QStringLiteral("SavePeakTableDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("mass table files (*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // QFile::encodeName converts the chosen name to the local file name encoding.
    saveTableTo(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

void TPeakTableForm::LoadPeakButtonClick()
{
    QFileDialog dialog(this, QStringLiteral("Open mass table..."));
    dialog.setObjectName(QStringLiteral("OpenPeakTableDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("mass table files (*.txt)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    loadTableFrom(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

void TPeakTableForm::saveTableTo(const std::string &path)
{
    // Every cell is checked before the file is touched; the old file stays whole until the new
    // one is complete.
    const MassTableText t = formatMassTable(lines());
    if (!t.Error.empty()) {
        message(t.Error);
        return;
    }
    std::string reason;
    if (!writeFileReplacing(path, t.Text, reason)) {
        debugOut("mass table " + path + " not saved.");
        message("mass table " + path + " not saved.\n" + reason);
    }
}

void TPeakTableForm::loadTableFrom(const std::string &path)
{
    const std::optional<std::string> content = readMassTableFile(path);
    if (!content) {
        debugOut("mass table " + path + " not read.");
        message("mass table " + path + " could not be read.");
        return;
    }
    // The whole file is read before the grid changes.
    const MassTableRead r = parseMassTable(*content, m_decimalPoint);
    // When the read is marked Ignored, it returns with no message and no change.
    if (r.Ignored)
        return;
    if (!r.Error.empty()) {
        message(r.Error);
        return;
    }
    PeakTableGrid->setRowCount(0);
    // The grid gets exactly one row per line read.
    PeakTableGrid->setRowCount(int(r.Lines.size()));
    for (int row = 0; row < int(r.Lines.size()); ++row)
        setLine(row, r.Lines[std::size_t(row)]);
    renumber();
    PeakTableGrid->setCurrentCell(0, LabelColumn);
}

// ---------------------------------------------------------------------------------------------
// Writing into the data file

void TPeakTableForm::message(const std::string &text)
{
    m_message(qstr(text));
}

bool TPeakTableForm::fileStillOpen(const std::string &path) const
{
    // False once the main form has no file open or has another file open.
    return !path.empty() && m_form.DataFileName == path;
}

int TPeakTableForm::runWriter(const std::string &path, const std::function<int(void *)> &call)
{
    if (!fileStillOpen(path))
        return VM_NOT_AVAILABLE;
    // The progress form is centred on the main form.
    TProgressForm progress(QStringLiteral("Creating peak dataset..."), this);
    progress.adjustSize();
    progress.move(m_form.mapToGlobal(
        QPoint((m_form.width() - progress.width()) / 2, (m_form.height() - progress.height()) / 2)));
    progress.show();
    // The dialog is disabled and m_writing set for the whole call, so closeEvent and reject refuse
    // to close. The progress form is passed to the writer's callback as user data.
    setEnabled(false);
    m_writing = true;
    const int rc = call(&progress);
    m_writing = false;
    setEnabled(true);
    return rc;
}

void TPeakTableForm::ApplyButtonClick()
{
    // The path is copied once and used for every step of this write.
    const std::string path = m_path;
    if (!fileStillOpen(path)) {
        message(kFileGoneText);
        return;
    }
    int rc = VM_ERROR;
    std::string failure;
    // With "HR" unchecked, the grid table is written; with it checked, VmMultiPeakFitIntegration
    // runs on the file instead.
    if (!CheckBox1->isChecked()) {
        const HdfPeakTable t = hdfPeakTable(lines(), V.MassCalibMode, V.MassCalibParams, V.NbrSamples);
        if (!t.Error.empty()) {
            message(t.Error);
            return;
        }
        // Lines without mass or limits leave the grid; at least one line stays to type into.
        for (auto it = t.EmptyLines.rbegin(); it != t.EmptyLines.rend(); ++it)
            if (PeakTableGrid->rowCount() > 1)
                removeRow(*it);
            else
                setLine(0, PeakLine{});
        if (t.Peaks.empty()) {
            // Writing no peak would erase the file's peak table and peak data.
            message(nothingToWriteText(t));
            return;
        }
        debugOut("TPeakTableForm::CopyTableToPeaks: create peak data");
        const int options =
            optionsWord(CompressionUpDown->value(), CustomChunkingCheckBox->isChecked(),
                        CustomChunkPeakCheckBox->isChecked(), CustomChunkSegCheckBox->isChecked(),
                        CustomChunkBufCheckBox->isChecked(), CustomChunkWriteCheckBox->isChecked());
        // The lambda captures path, t and options by reference; it runs synchronously inside
        // runWriter.
        rc = runWriter(path, [&](void *user) {
            return VmChangePeakTable2(path.c_str(), t.Peaks.data(), int(t.Peaks.size()), options,
                                      &TProgressForm::callback, user);
        });
        if (rc != VM_SUCCESS) {
            debugOut("CorvixViewer::LoadHdfFile: Error creating peak dataset(s)");
            failure = "Error creating peak dataset(s): " + libraryText(rc);
        }
    } else {
        rc = runWriter(path, [&](void *user) {
            return VmMultiPeakFitIntegration(path.c_str(), 128, &TProgressForm::callback, user);
        });
        if (rc != VM_SUCCESS) {
            debugOut("CorvixViewer::LoadHdfFile: Error creating HR peak dataset(s)");
            failure = "Error creating HR peak dataset(s): " + libraryText(rc);
        }
    }
    if (rc == VM_SUCCESS) {
        // The resolution model goes into the file with the table; the reload reads the file
        // again, and the values the user set stay whatever that read gives.
        const float r0 = V.MassCalibR0, m0 = V.MassCalibM0, dm = V.MassCalibDm;
        // The file is checked again after the writer returns. If it is no longer open, the
        // parameters are not stored.
        const int stored =
            fileStillOpen(path) ? VmH5SetResolutionParams(path.c_str(), r0, m0, dm) : VM_NOT_AVAILABLE;
        if (stored != VM_SUCCESS)
            failure = "The peak data were created, but R0, m0 and dm were not stored in the file: " +
                      libraryText(stored);
        if (fileStillOpen(path))
            m_reload(path);
        // The values captured before the write are put back into V after the reload.
        V.MassCalibR0 = r0;
        V.MassCalibM0 = m0;
        V.MassCalibDm = dm;
    }
    // A failed writer left the file as it was, so there is nothing to load again.
    if (!failure.empty())
        message(failure);
}

// ---------------------------------------------------------------------------------------------

void registerPeakTableEditor(TMainForm &form)
{
    // The controller is held as a QPointer so the handler can tell when it is gone. Without it or
    // the action, nothing is registered.
    QPointer<FileSourceController> source = form.findChild<FileSourceController *>();
    auto *action = form.findChild<QAction *>(QStringLiteral("EditPeakTable"));
    if (!source || !action)
        return;
    form.setActionAvailable(action, true);
    // Enabled only when a file is open and the controller's file controls allow editing the peak
    // table.
    action->setEnabled(!form.DataFileName.empty() && source->fileControls().EditPeakTable);
    QObject::connect(action, &QAction::triggered, &form, [&form, source] {
        // The same conditions are checked again at trigger time. The editor then runs modally on
        // the stack, and its reload callback checks the controller once more.
        if (form.DataFileName.empty() || !source)
            return;
        TPeakTableForm editor(form, [source](const std::string &path) {
            if (source)
                source->LoadHdfFile(path);
        });
        editor.exec();
    });
}

} // namespace corvix
