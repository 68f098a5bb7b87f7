// SPDX-License-Identifier: GPL-3.0-or-later
#include "mass_identification.h"

#include "isotope_merge.h"
#include "number_text.h"
#include "object_name.h"
#include "spectrum_display.h"
#include "spectrum_units.h"
#include "toollib.h"
#include "up_down_buttons.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

namespace corvix {

namespace {

// Each element button is a kCell by kCell square placed at its table column and row times kCell.
constexpr int kCell = 20; // the periodic table's grid, pixels

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// The result grid over the last "Find". The grid is offered a first page of rows and more as it
// scrolls to them; a row's texts are taken from the library only when something asks for that row
// (the grid painting it, a selection), so "Find" itself fetches none. The library keeps the list
// until its next decomposition, and only this window decomposes.
class ResultModel : public QAbstractTableModel
{
  public:
    using QAbstractTableModel::QAbstractTableModel;
    // Rows offered per page: with 70 results the grid gets 32, then 64, then 70 as it scrolls.
    static constexpr int kPage = 32;

    // Called with the longest formula each time rows bring a longer one than before.
    std::function<void(const std::string &)> onLongerFormula;

    // A finished search of `total` results (0: none, or a failed call; one empty row).
    void setResult(int total, int charge, double mOverQ)
    {
        // Rows already taken are dropped, so the new search's rows are fetched lazily from
        // scratch. A negative total counts as none, and with none one empty row is still offered.
        // Examples: total 5 offers 5; total 70 offers 32. m_longest is reset so the first fetched
        // formula is reported again.
        beginResetModel();
        m_total = std::max(total, 0);
        m_offered = m_total > 0 ? std::min(kPage, m_total) : 1;
        m_charge = charge;
        m_mOverQ = mOverQ;
        m_rows.clear();
        if (m_total == 0)
            m_rows.emplace_back();
        m_longest = 0;
        endResetModel();
    }
    // Every row offered to the grid so far.
    const std::vector<ResultRow> &rows() const
    {
        // Fetches through the last offered row, so with results the vector holds exactly the
        // offered rows; with none it still holds the single empty row.
        materialize(m_offered - 1);
        return m_rows;
    }

    bool canFetchMore(const QModelIndex &parent) const override
    {
        // The table is flat: only the invisible root has children, and more exist while fewer than
        // the total are offered.
        return !parent.isValid() && m_offered < m_total;
    }
    void fetchMore(const QModelIndex &parent) override
    {
        if (!canFetchMore(parent))
            return;
        // With 70 results and 64 offered, n is 6 and rows 64 to 69 are inserted.
        const int n = std::min(kPage, m_total - m_offered);
        beginInsertRows({}, m_offered, m_offered + n - 1);
        m_offered += n;
        endInsertRows();
    }
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : m_offered; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only display text is served, and never for rows the grid has not been offered.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_offered)
            return {};
        // Rows are stored in order, so painting row 40 first takes every missing row from 0
        // through 40.
        materialize(index.row());
        const ResultRow &r = m_rows[size_t(index.row())];
        return qs(index.column() == 0 ? r.Formula : index.column() == 1 ? r.Mass : r.Difference);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const titles[] = {"sum formula", "mass", "mass difference"};
        return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
    }

  private:
    // Takes the rows up to `last` from the library, in order.
    void materialize(int last) const
    {
        // The rows already held; the next fetch starts here.
        const int first = int(m_rows.size());
        if (last < first || m_total == 0)
            return;
        // This initial value equals the size after the batch is appended, so the check after the
        // loop fails unless some row set a new record. Only the last record-setter's index is
        // kept, so the callback fires at most once per batch, with the longest formula.
        size_t longest = m_rows.size() + size_t(last - first + 1); // none
        for (ResultRow &r : fetchRows(first, last - first + 1, m_charge, m_mOverQ)) {
            if (r.Formula.size() > m_longest) {
                m_longest = r.Formula.size();
                longest = m_rows.size();
            }
            m_rows.push_back(std::move(r));
        }
        if (longest < m_rows.size() && onLongerFormula)
            onLongerFormula(m_rows[longest].Formula);
    }

    // Starts with one empty row, matching m_offered of 1 and m_total of 0, so a fresh grid shows
    // one blank line.
    mutable std::vector<ResultRow> m_rows{ResultRow{}};
    mutable size_t m_longest = 0; // the length of the longest formula taken so far
    int m_total = 0, m_offered = 1, m_charge = 0;
    double m_mOverQ = 0;
};

// Drop-down editors of the filter grid: the type and the element(s), offered from the pressed
// elements when the editor opens.
class FilterDelegate : public QStyledItemDelegate
{
  public:
    // Parented to the form, so it is destroyed together with it.
    explicit FilterDelegate(TIdentifyMassForm *form) : QStyledItemDelegate(form), m_form(form) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        // Only the type and element columns get drop-downs; the active, min and max cells use the
        // default editors.
        if (index.column() != 1 && index.column() != 3)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto *combo = new QComboBox(parent);
        if (index.column() == 1) {
            combo->addItems({QStringLiteral("count"), QStringLiteral("ratio")});
        } else {
            // The element choices depend on the row's type as it reads when the editor opens,
            // together with the elements pressed at that moment.
            const bool count = index.siblingAtColumn(1).data().toString() == QLatin1String("count");
            for (const std::string &c : elementChoices(count, m_form->selectedElements()))
                combo->addItem(qs(c));
        }
        // A choice is taken at once, as the grid's own drop-downs do.
        connect(combo, &QComboBox::activated, combo, [this, combo] {
            // createEditor is const but emitting requires a non-const object. The value is
            // committed first and the editor closed second, so the choice is written before the
            // editor goes away.
            auto *self = const_cast<FilterDelegate *>(this);
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        return combo;
    }

  private:
    TIdentifyMassForm *m_form;
};

// Qt::Window makes this a separate top-level window owned by the display; WA_DeleteOnClose deletes
// it on close. Controls are built before FormShow fills them.
TIdentifyMassForm::TIdentifyMassForm(TSpectrumDisplay &display)
    : QWidget(&display, Qt::Window), m_display(&display)
{
    setObjectName(QStringLiteral("IdentifyMassForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Identify mass peak"));
    buildControls();
    FormShow();
}

TIdentifyMassForm::~TIdentifyMassForm() = default;

void TIdentifyMassForm::buildControls()
{
    auto *left = new QVBoxLayout;

    auto *massRow = new QHBoxLayout;
    massRow->addWidget(named(new QLabel(QStringLiteral("m/Q from peak fit:"), this), "FitMassLabel"));
    m_fitMassEdit = named(new QLineEdit(this), "FitMassEdit");
    // Edit widths are measured from sample texts in the current font, so they fit values of that
    // shape.
    m_fitMassEdit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000.0000000")) + 12);
    massRow->addWidget(m_fitMassEdit);
    massRow->addWidget(new QLabel(QStringLiteral("Th"), this));
    massRow->addStretch();
    left->addLayout(massRow);

    auto *chargeRow = new QHBoxLayout;
    chargeRow->addWidget(named(new QLabel(QStringLiteral("charge ->"), this), "Label1"));
    // The charge can't be typed; it changes only through the up/down buttons, which are limited to
    // -9 to 9.
    m_chargeEdit = named(new QLineEdit(QStringLiteral("1"), this), "ChargeEdit");
    m_chargeEdit->setReadOnly(true);
    m_chargeEdit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("-00")) + 12);
    m_chargeUpDown = named(new UpDownButtons(m_chargeEdit, false, this), "ChargeUpDown");
    m_chargeUpDown->setRange(-9, 9);
    chargeRow->addWidget(m_chargeEdit);
    chargeRow->addWidget(m_chargeUpDown);
    chargeRow->addSpacing(16);
    m_decomposeMassLabel = named(new QLabel(QStringLiteral("molecular mass:"), this), "DecomposeMassLabel");
    m_decomposeMassLabel->setMinimumWidth(
        fontMetrics().horizontalAdvance(QStringLiteral("molecular mass: 00000.000000 Th")));
    chargeRow->addWidget(m_decomposeMassLabel);
    chargeRow->addStretch();
    left->addLayout(chargeRow);

    auto *toleranceRow = new QHBoxLayout;
    toleranceRow->addWidget(named(new QLabel(QStringLiteral("mass tolerance"), this), "Label2"));
    m_toleranceEdit = named(new QLineEdit(this), "MassToleranceEdit");
    m_toleranceEdit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0.000000")) + 12);
    toleranceRow->addWidget(m_toleranceEdit);
    toleranceRow->addStretch();
    left->addLayout(toleranceRow);

    left->addWidget(buildPeriodicTable());

    auto *isotopeRow = new QHBoxLayout;
    isotopeRow->setSpacing(2);
    m_includeIsotopes = named(new QCheckBox(QStringLiteral("include all isotopes with abundances >="), this),
                              "IncludeIsotopeCheckBox");
    m_thresholdEdit = named(new QLineEdit(QStringLiteral("10"), this), "IsotopeThresholdEdit");
    m_thresholdEdit->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("00.000")) + 12);
    isotopeRow->addWidget(m_includeIsotopes);
    isotopeRow->addWidget(m_thresholdEdit);
    isotopeRow->addWidget(new QLabel(QStringLiteral("%"), this));
    isotopeRow->addStretch();
    left->addLayout(isotopeRow);

    m_preselect = named(new QComboBox(this), "PreselectComboBox");
    m_preselect->addItems({QStringLiteral("none"), QStringLiteral("Organics (C, H, N, O)"),
                           QStringLiteral("Period 1 + 2 elements")});
    m_preselect->setPlaceholderText(QStringLiteral("predefined element selections"));
    // Index -1 shows the placeholder, so no preset appears chosen until the user picks one.
    m_preselect->setCurrentIndex(-1);
    left->addWidget(m_preselect);
    left->addWidget(buildFilters(), 1);

    auto *right = new QVBoxLayout;
    auto *findRow = new QHBoxLayout;
    m_findButton = named(new QPushButton(QStringLiteral("Find"), this), "DecomposeButton");
    m_nbrCompomersLabel = named(new QLabel(QStringLiteral("0 compomers"), this), "NbrCompomersLabel");
    m_statusLabel = named(new QLabel(this), "DecomposeStatusLabel");
    findRow->addWidget(m_findButton);
    findRow->addWidget(m_nbrCompomersLabel);
    findRow->addWidget(m_statusLabel, 1);
    right->addLayout(findRow);
    m_results = new ResultModel(this);
    // The model reports longer formulas while the grid paints; growFormulaColumn defers the actual
    // widening.
    m_results->onLongerFormula = [this](const std::string &f) { growFormulaColumn(f); };
    m_resultGrid = named(new QTableView(this), "ResultGrid");
    m_resultGrid->setModel(m_results);
    m_resultGrid->verticalHeader()->hide();
    m_resultGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_resultGrid->horizontalHeader()->setDefaultSectionSize(88);
    m_resultGrid->setColumnWidth(
        2, std::max(88, fontMetrics().horizontalAdvance(QStringLiteral("mass difference")) + 16));
    m_resultGrid->horizontalHeader()->setStretchLastSection(true);
    m_resultGrid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_resultGrid->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral(
                                      "C10[13C]2H20[81Br]NO2+  -0000.000000  mass difference")) +
                                  60);
    right->addWidget(m_resultGrid, 1);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *closeButton = named(new QPushButton(QStringLiteral("Close"), this), "Button1");
    closeRow->addWidget(closeButton);
    right->addLayout(closeRow);

    auto *top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addLayout(right, 1);

    // Both the fitted mass and the charge feed the molecular mass, so a change to either
    // recomputes it.
    connect(m_fitMassEdit, &QLineEdit::textChanged, this, &TIdentifyMassForm::ChargeEditChange);
    connect(m_chargeEdit, &QLineEdit::textChanged, this, &TIdentifyMassForm::ChargeEditChange);
    connect(m_includeIsotopes, &QCheckBox::clicked, this, &TIdentifyMassForm::IncludeIsotopeCheckBoxClick);
    connect(m_preselect, &QComboBox::activated, this, &TIdentifyMassForm::PreselectComboBoxChange);
    connect(m_findButton, &QPushButton::clicked, this, &TIdentifyMassForm::DecomposeButtonClick);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The current index becomes invalid when a search clears it; that case is ignored.
    connect(m_resultGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    ResultGridSelectCell(current.row());
            });
    connect(m_resultGrid, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { ResultGridDblClick(index.row(), index.column()); });
}

QGroupBox *TIdentifyMassForm::buildPeriodicTable()
{
    // Buttons are placed by absolute geometry rather than a layout. top leaves room for the
    // group's title line.
    auto *group = named(new QGroupBox(QStringLiteral("Periodic table"), this), "PteGroupBox");
    const QMargins m = group->contentsMargins();
    const int top = fontMetrics().height() + 4;
    // A pressed element must stand out from the released ones at a glance.
    group->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"
                                        "QToolButton:checked { background: #2a6fd6; color: white; "
                                        "border: 1px solid #1a4f9e; }"));
    QFont small = font();
    // One point smaller than the form's font, but never below 6 points.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
    for (int e = 0; e < kElementCount; ++e) {
        auto *b = new QToolButton(group);
        // Names run Element01Button, Element02Button and so on: e + 1 padded to two digits.
        b->setObjectName(QStringLiteral("Element%1Button").arg(e + 1, 2, 10, QLatin1Char('0')));
        b->setText(qs(elementSymbol(e)));
        b->setCheckable(true);
        b->setFont(small);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const TableCell c = periodicTableCell(e);
        // The two extra rows sit a little apart from the main table.
        const int y = top + c.Row * kCell + (c.Row >= 7 ? kCell / 3 : 0);
        // For example, column 3 gives x equal to the left margin + 6 + 60 with kCell at 20; the
        // extra 6 pixels of gap come from 20 / 3 in integer arithmetic.
        b->setGeometry(m.left() + 6 + c.Column * kCell, y, kCell, kCell);
        m_elementButtons[size_t(e)] = b;
    }
    // 18 columns wide and 9 rows high plus the gap before the extra rows: with kCell at 20 that is
    // margins + 372 wide.
    group->setFixedSize(m.left() + m.right() + 12 + 18 * kCell, top + 9 * kCell + kCell / 3 + 8);
    return group;
}

QGroupBox *TIdentifyMassForm::buildFilters()
{
    auto *group = new QGroupBox(QStringLiteral("Filters"), this);
    auto *layout = new QVBoxLayout(group);
    m_filterGrid = named(new QTableWidget(0, 5, group), "FilterGrid");
    m_filterGrid->setHorizontalHeaderLabels({QStringLiteral("active"), QStringLiteral("type"),
                                             QStringLiteral("min"), QStringLiteral("element(s)"),
                                             QStringLiteral("max")});
    m_filterGrid->verticalHeader()->hide();
    m_filterGrid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_filterGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_filterGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any click or key starts editing, so a cell needs no double-click.
    m_filterGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_filterGrid->setItemDelegate(new FilterDelegate(this));
    m_filterGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_filterGrid->setMinimumHeight(4 * (fontMetrics().height() + 6) + 8);
    layout->addWidget(m_filterGrid);
    auto *buttons = new QHBoxLayout;
    auto *add = named(new QPushButton(QStringLiteral("Add filter"), group), "AddFilterButton");
    auto *del = named(new QPushButton(QStringLiteral("Delete filter"), group), "DeleteFilterButton");
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &TIdentifyMassForm::AddFilterButtonClick);
    connect(del, &QPushButton::clicked, this, &TIdentifyMassForm::DeleteFilterButtonClick);
    // Also fires whenever items are set programmatically, which is why FillFilterGrid blocks the
    // grid's signals.
    connect(m_filterGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *) { filterChanged(); });
    return group;
}

void TIdentifyMassForm::FormShow()
{
    m_toleranceEdit->setText(QStringLiteral("0.5"));
    if (m_display != nullptr) {
        const SpectrumFitState &fit = m_display->fitState();
        // The peak's mass and shape come from the display's last fit.
        m_peak = {fit.FitMass, fit.FitAmplitude, fit.FitFwhmLo, fit.FitFwhmHi, fit.FitMu};
        // The time-of-flight index is taken from the shared state V, not from the fit.
        m_tof = V.FitOnSecondTof;
    }
    m_mOverQ = m_peak.Mass;
    // Setting this text fires textChanged and so ChargeEditChange, before the stored charge is
    // applied.
    m_fitMassEdit->setText(qs(formatFixed(m_peak.Mass, 6)));
    m_chargeUpDown->setPosition(std::clamp(V.IdCharge, -9, 9));
    // Called directly because the charge position may leave the edit's text unchanged and so fire
    // no signal.
    ChargeEditChange();
    m_toleranceEdit->setText(qs(formatG(V.IdMassTolerance)));
    m_includeIsotopes->setChecked(V.IdIncludeIsotopes);
    m_thresholdEdit->setEnabled(V.IdIncludeIsotopes);
    m_thresholdEdit->setText(qs(formatG(V.IdIsotopeThreshold)));
    setSelectedElements(selectionFromString(V.IdSelectedElements));
    FillFilterGrid();
}

void TIdentifyMassForm::ChargeEditChange()
{
    // Both fields must parse and the charge must lie within -9 to 9. Otherwise the previous
    // charge, m/Q and molecular mass stay, and so does the label.
    const std::optional<long long> z = parseInt(m_chargeEdit->text().toStdString());
    const std::optional<double> mq = parseDouble(m_fitMassEdit->text().toStdString());
    if (!z || !mq || *z < -9 || *z > 9)
        return;
    m_charge = int(*z);
    m_mOverQ = *mq;
    m_molecularMass = molecularMass(m_mOverQ, m_charge);
    m_decomposeMassLabel->setText(
        QStringLiteral("molecular mass: %1 Th").arg(qs(formatFixed(m_molecularMass, 6))));
}

void TIdentifyMassForm::IncludeIsotopeCheckBoxClick()
{
    m_thresholdEdit->setEnabled(m_includeIsotopes->isChecked());
}

void TIdentifyMassForm::PreselectComboBoxChange(int index)
{
    // The preset is applied to the current selection by applyPreset, and the result is pushed back
    // to the buttons.
    ElementSelection s = selectedElements();
    applyPreset(s, index);
    setSelectedElements(s);
}

ElementSelection TIdentifyMassForm::selectedElements() const
{
    // Reads every button, so buildPeriodicTable must have filled m_elementButtons first.
    ElementSelection s{};
    for (size_t e = 0; e < s.size(); ++e)
        s[e] = m_elementButtons[e]->isChecked();
    return s;
}

void TIdentifyMassForm::setSelectedElements(const ElementSelection &selected)
{
    for (size_t e = 0; e < selected.size(); ++e)
        m_elementButtons[e]->setChecked(selected[e]);
}

const std::vector<ResultRow> &TIdentifyMassForm::resultRows() const
{
    return m_results->rows();
}

double TIdentifyMassForm::isotopeThreshold()
{
    // Unparsable text is replaced by 10 in the field, and 10 is used for this search.
    if (const std::optional<double> t = parseDouble(m_thresholdEdit->text().toStdString()))
        return *t;
    m_thresholdEdit->setText(QStringLiteral("10"));
    return 10;
}

void TIdentifyMassForm::DecomposeButtonClick()
{
    // An invalid tolerance shows a message and leaves the previous results in place.
    const std::optional<double> tolerance = parseTolerance(m_toleranceEdit->text().toStdString());
    if (!tolerance) {
        showMessage(QStringLiteral("invalid mass tolerance"));
        return;
    }
    const ElementSelection selected = selectedElements();
    const std::vector<Block> &blocks =
        blocksFor(selected, m_includeIsotopes->isChecked(), isotopeThreshold());
    // With no blocks the library isn't called, and the grid shows zero results with one empty row.
    if (blocks.empty()) {
        m_results->setResult(0, m_charge, m_mOverQ);
        return;
    }
    m_findButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer timer;
    timer.start();
    // The filters are rebuilt from V.IdFilters on every search, against the same selection and
    // blocks.
    const Decomposition d =
        decompose(m_molecularMass, *tolerance, blocks, decompositionFilters(V.IdFilters, selected, blocks),
                  m_charge, m_mOverQ, 0);
    // nsecsElapsed is in nanoseconds: 2,500,000 ns reads as 2.5 ms.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    m_statusLabel->setText(d.Failed ? qs(d.FailureText)
                                    : QStringLiteral("in %1 ms").arg(qs(formatFixed(ms, 1))));
    m_nbrCompomersLabel->setText(qs(d.CountText));
    // The count turns red when the search failed or the library cut the list.
    const QString style = d.Failed || d.Code == VM_LIST_CUT ? QStringLiteral("color: red;") : QString();
    if (m_nbrCompomersLabel->styleSheet() != style)
        m_nbrCompomersLabel->setStyleSheet(style);
    // Previously fetched rows are discarded here, so references from an earlier rows() call no
    // longer show this search.
    m_results->setResult(d.Count, m_charge, m_mOverQ);
    m_findButton->setEnabled(true);
    QApplication::restoreOverrideCursor();
    m_resultGrid->clearSelection();
    // The current index is cleared as well, so picking row 0 again still emits currentRowChanged
    // and draws its pattern.
    m_resultGrid->selectionModel()->clearCurrentIndex();
}

// The cache key is the selection, the isotope flag and the threshold, compared exactly; "10" and
// "10.0" give the same value and reuse the blocks. The returned reference is valid until a call
// with different inputs rebuilds them.
const std::vector<Block> &TIdentifyMassForm::blocksFor(const ElementSelection &selected, bool isotopes,
                                                       double threshold)
{
    // Searches often differ only in mass or tolerance: the blocks are kept until their inputs change.
    if (!m_blocksValid || selected != m_blocksSelected || isotopes != m_blocksIsotopes ||
        threshold != m_blocksThreshold) {
        m_blocks = buildBlocks(selected, isotopes, threshold);
        m_blocksSelected = selected;
        m_blocksIsotopes = isotopes;
        m_blocksThreshold = threshold;
        m_blocksValid = true;
    }
    return m_blocks;
}

void TIdentifyMassForm::growFormulaColumn(const std::string &formula)
{
    // Formulas with isotope blocks are long: the formula column grows to the longest shown. The
    // rows come while the grid paints, so the column is widened after that paint.
    m_longestFormula = qs(formula);
    // Several longer formulas within one paint queue only one widening, which uses the last
    // formula stored.
    if (m_formulaWidthPending)
        return;
    m_formulaWidthPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_formulaWidthPending = false;
            // The column only ever widens; a narrower longest formula from a later search leaves
            // it as it is.
            const int width = m_resultGrid->fontMetrics().horizontalAdvance(m_longestFormula) + 16;
            if (width > m_resultGrid->columnWidth(0))
                m_resultGrid->setColumnWidth(0, width);
        },
        Qt::QueuedConnection);
}

MassAxis TIdentifyMassForm::massAxis() const
{
    MassAxis axis;
    const int32_t tof = m_tof;
    // tof is captured by value at creation, while V is read each time a conversion is called.
    axis.MassToSample = [tof](double m) { return ConvertSpectrumX(V, m, XUnitMass, XUnitSampleIndex, tof); };
    axis.SampleToMass = [tof](double s) { return ConvertSpectrumX(V, s, XUnitSampleIndex, XUnitMass, tof); };
    axis.NbrSamples = V.NbrSamples;
    return axis;
}

void TIdentifyMassForm::ResultGridSelectCell(int row)
{
    // rows() fetches every offered row, so the index check below runs against all of them.
    const std::vector<ResultRow> &rows = m_results->rows();
    // The empty placeholder row and a window without a display draw nothing.
    if (row < 0 || size_t(row) >= rows.size() || rows[size_t(row)].Formula.empty() || m_display == nullptr)
        return;
    const MassAxis axis = massAxis();
    // The pattern as this instrument resolves it: isotopologues closer than the fitted peak's
    // width are one peak.
    const double fwhm = fittedFwhm(m_peak, axis);
    // For example, m/Q 100 with a FWHM of 0.05 gives 2000; a zero or negative width passes 0.
    const double resolvingPower = fwhm > 0 ? m_mOverQ / fwhm : 0;
    const std::optional<IsotopePeaks> pattern =
        isotopePattern(rows[size_t(row)].Formula, isotopeMergeDistance(m_molecularMass, resolvingPower));
    // When no pattern can be computed, an empty overlay is sent, which replaces the previous one
    // on the display.
    m_overlay = pattern ? patternOverlay(*pattern, m_mOverQ, m_peak, axis) : PatternOverlay{};
    m_display->setIsotopePattern(m_overlay.Samples, m_overlay.Y, m_tof);
}

void TIdentifyMassForm::ResultGridDblClick(int row, int column)
{
    const std::vector<ResultRow> &rows = m_results->rows();
    // Only a double-click in the formula column of a real result opens the lookup.
    if (column != 0 || row < 0 || size_t(row) >= rows.size() || rows[size_t(row)].Formula.empty())
        return;
    openWebAddress(qs(webLookupUrl(rows[size_t(row)].Formula)));
}

void TIdentifyMassForm::FillFilterGrid()
{
    // Without the blocker each setItem would fire itemChanged and filterChanged, which would queue
    // yet another refill.
    const QSignalBlocker block(m_filterGrid);
    const std::vector<TidFilter> &filters = V.IdFilters;
    m_filterGrid->setRowCount(int(filters.size()));
    for (int r = 0; r < int(filters.size()); ++r) {
        const TidFilter &f = filters[size_t(r)];
        auto *active = new QTableWidgetItem;
        // The active checkbox stays toggleable even on inactive rows, so a filter can be
        // re-enabled.
        active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        active->setCheckState(f.Active ? Qt::Checked : Qt::Unchecked);
        m_filterGrid->setItem(r, 0, active);
        const std::string texts[4] = {filterTypeText(f), filterLimitText(f.MinVal), filterElementText(f),
                                      filterLimitText(f.MaxVal)};
        for (int c = 1; c < 5; ++c) {
            auto *item = new QTableWidgetItem(qs(texts[c - 1]));
            // An inactive filter's cells can be selected but not edited.
            item->setFlags(f.Active ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                    : Qt::ItemIsSelectable);
            m_filterGrid->setItem(r, c, item);
        }
    }
}

void TIdentifyMassForm::filterChanged()
{
    // Every cell is read back; only what changed and parses goes into the list.
    std::vector<TidFilter> &filters = V.IdFilters;
    // Rows beyond the filter list are skipped.
    for (int r = 0; r < m_filterGrid->rowCount() && size_t(r) < filters.size(); ++r) {
        TidFilter &f = filters[size_t(r)];
        auto text = [&](int c) {
            const QTableWidgetItem *item = m_filterGrid->item(r, c);
            return item != nullptr ? item->text().toStdString() : std::string();
        };
        if (const QTableWidgetItem *active = m_filterGrid->item(r, 0))
            f.Active = active->checkState() == Qt::Checked;
        const std::string type = text(1);
        // Only the exact texts "count" and "ratio" change the type; other text keeps the old one.
        if (type == "count" || type == "ratio")
            f.Type = type == "ratio" ? 1 : 0;
        // Compared against the text built from the possibly new type, so element text left
        // unchanged does not re-apply a choice.
        if (text(3) != filterElementText(f))
            applyElementChoice(f, text(3));
        // Limits that fail to parse keep their old values, and the queued refill then shows those
        // values again.
        if (const std::optional<double> v = parseDouble(text(2)))
            f.MinVal = *v;
        if (const std::optional<double> v = parseDouble(text(4)))
            f.MaxVal = *v;
    }
    // Redrawn once the grid has finished with the edit that got us here.
    QMetaObject::invokeMethod(this, &TIdentifyMassForm::FillFilterGrid, Qt::QueuedConnection);
}

void TIdentifyMassForm::AddFilterButtonClick()
{
    // The new filter is built from the currently pressed elements.
    V.IdFilters.push_back(newFilter(selectedElements()));
    FillFilterGrid();
}

void TIdentifyMassForm::DeleteFilterButtonClick()
{
    const QModelIndexList rows = m_filterGrid->selectionModel()->selectedRows();
    // Uses the first selected row, else the current row, which may be -1; deleteFilter decides
    // whether the index is usable.
    const int index = rows.isEmpty() ? m_filterGrid->currentRow() : rows.front().row();
    // The grid is refilled only when deleteFilter reports that it removed a filter.
    if (deleteFilter(V.IdFilters, index))
        FillFilterGrid();
}

void TIdentifyMassForm::closeEvent(QCloseEvent *event)
{
    // Saved to V so that the next window's FormShow starts from these values.
    V.IdCharge = m_chargeUpDown->position();
    // An unparsable tolerance or threshold leaves the stored value unchanged.
    if (const std::optional<double> t = parseTolerance(m_toleranceEdit->text().toStdString()))
        V.IdMassTolerance = *t;
    if (const std::optional<double> t = parseDouble(m_thresholdEdit->text().toStdString()))
        V.IdIsotopeThreshold = *t;
    V.IdIncludeIsotopes = m_includeIsotopes->isChecked();
    V.IdSelectedElements = selectionString(selectedElements());
    // The isotope overlay is removed from the display before the window is deleted on close.
    if (m_display != nullptr)
        m_display->clearIsotopePattern();
    event->accept();
}

void TIdentifyMassForm::showMessage(const QString &text)
{
    QMessageBox::warning(this, windowTitle(), text);
}

void TIdentifyMassForm::openWebAddress(const QString &url)
{
    // Text that fails strict parsing gives an invalid URL, which QDesktopServices doesn't open.
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

} // namespace corvix
