// SPDX-License-Identifier: GPL-3.0-or-later
#include "tof_tuning_display.h"

#include "number_text.h"
#include "object_name.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Colours for the three point kinds, indexed 0 to 2 as the residual and resolution series use
// them.
const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0);

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

QSpinBox *upDown(QWidget *parent, const char *name, const char *editName, int lo, int hi, int value)
{
    // The range is set before the value, so a value outside the spin box's default range isn't
    // clamped away.
    auto *s = named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setValue(value);
    // The edit inside carries the name of the edit beside the up-down.
    if (auto *e = s->findChild<QLineEdit *>())
        e->setObjectName(QString::fromLatin1(editName));
    return s;
}

QCustomPlot *makeChart(QWidget *parent, const char *name, const QString &left, QCPTextElement **title)
{
    auto *c = named(new QCustomPlot(parent), name);
    c->yAxis->setLabel(left);
    // An extra row 0 above the axis rect holds the title. Callers get the title element through
    // the out-pointer and fill it later.
    c->plotLayout()->insertRow(0);
    *title = new QCPTextElement(c, QString(), QFont(c->font().family(), 9));
    c->plotLayout()->addElement(0, 0, *title);
    c->setMinimumSize(200, 120);
    return c;
}

QCPGraph *pointSeries(QCustomPlot *c, const QColor &colour, double size, const QString &name)
{
    QCPGraph *g = c->addGraph();
    g->setName(name);
    // No connecting line: each sample is a filled disc of the given size.
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, size));
    return g;
}

QCPCurve *lineSeries(QCustomPlot *c, const QColor &colour, int width, const QString &name)
{
    // A QCPCurve draws its points in the order given, not sorted by x.
    auto *curve = new QCPCurve(c->xAxis, c->yAxis);
    curve->setName(name);
    curve->setPen(QPen(colour, width));
    return curve;
}

// The axis fitted to the data with a margin, so that points at the ends are drawn whole.
void rescaleWithMargin(QCPAxis *axis)
{
    axis->rescale();
    const QCPRange r = axis->range();
    // The pad is 5% of the span on each side. A zero span, such as one point at 200, gets 5% of
    // the centre with a floor of 1, giving 190..210; a point at 0 gives -1..1.
    const double pad = r.size() > 0 ? r.size() * 0.05 : std::max(std::fabs(r.center()) * 0.05, 1.0);
    axis->setRange(r.lower - pad, r.upper + pad);
}

// The left axis from the two edits when both hold numbers, else fitted to the data.
void applyYRange(QCustomPlot *c, const QLineEdit *minEdit, const QLineEdit *maxEdit)
{
    const auto lo = parseDouble(minEdit->text().toStdString());
    const auto hi = parseDouble(maxEdit->text().toStdString());
    // A blank or unreadable edit, or two equal values, falls back to fitting. Swapped limits work:
    // min 5 and max -3 give -3..5.
    if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi) && *lo != *hi)
        c->yAxis->setRange(std::min(*lo, *hi), std::max(*lo, *hi));
    else
        rescaleWithMargin(c->yAxis);
}

QGroupBox *group(QWidget *parent, const QString &title, QLayout *layout)
{
    auto *g = new QGroupBox(title, parent);
    // The group box takes over the layout and, with it, its widgets.
    g->setLayout(layout);
    return g;
}

} // namespace

TTuningDisplay::TTuningDisplay(TDataCache &cache, std::function<std::string()> dataName, QWidget *parent)
    : QWidget(parent), m_cache(cache), m_dataName(std::move(dataName))
{
    setObjectName(QStringLiteral("TTuningDisplay"));
    setWindowTitle(QStringLiteral("TOF Tuning"));
    setMinimumSize(685, 330);
    // The current data name is stored, so the first RedrawDisplay doesn't treat it as a change of
    // data and reset.
    m_lastDataName = m_dataName ? m_dataName() : std::string();

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto *leftScroll = new QScrollArea(this);
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    auto *left = new QWidget(leftScroll);
    buildLeftPanel(left);
    leftScroll->setWidget(left);
    // The left column is fixed at the panel's preferred width plus 18 pixels, so it doesn't grow
    // with the window.
    leftScroll->setFixedWidth(left->sizeHint().width() + 18);
    outer->addWidget(leftScroll);

    auto *right = new QVBoxLayout;
    auto *top = new QWidget(this);
    buildTopRow(top);
    right->addWidget(top);
    TunePageControl = named(new QTabWidget(this), "TunePageControl");
    TunePageControl->addTab(buildSingleFitPage(), QStringLiteral("single peak fit"));
    TunePageControl->addTab(buildCalibrationPage(), QStringLiteral("mass calibration"));
    TunePageControl->addTab(buildResolutionPage(), QStringLiteral("mass resolving power"));
    // The page is kept so that currentWidget can be compared with it; the tabs are 0 single fit, 1
    // calibration, 2 resolution and 3 shape.
    m_shapePage = buildShapePage();
    TunePageControl->addTab(m_shapePage, QStringLiteral("consensus peak shape"));
    TunePageControl->setCurrentIndex(1);
    // Bringing up the shape page computes the consensus only when an analysis has marked it stale
    // since it was last drawn.
    connect(TunePageControl, &QTabWidget::currentChanged, this, [this] {
        if (m_shapeStale && TunePageControl->currentWidget() == m_shapePage)
            showShape();
    });
    right->addWidget(TunePageControl, 1);
    outer->addLayout(right, 1);

    // At least the designed size, and large enough that no caption is cut.
    const QSize hint = sizeHint();
    resize(std::max(690, hint.width()), std::max(464, hint.height()));

    // Triggers are connected only after every page is built. The index set below therefore also
    // goes through RedoAnalysis.
    connectAnalysisTriggers();
    applyYRange(MassCalibChart, MassCalibChartYMinEdit, MassCalibChartYMaxEdit);
    // A stored mode outside the six items is clamped: 7 selects item 5.
    MassCalibFuntionComboBox->setCurrentIndex(
        std::clamp(V.MassCalibMode, 0, MassCalibFuntionComboBox->count() - 1));
    rebuildGrid();
}

TTuningDisplay::~TTuningDisplay() = default;

void TTuningDisplay::buildLeftPanel(QWidget *panel)
{
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);

    auto *data = new QGridLayout;
    UpdateSpeedButton = named(new QPushButton(QStringLiteral("accept spectra"), panel), "UpdateSpeedButton");
    // While the button is not checked, RedrawDisplay takes no spectra, though it still reacts to a
    // change of data.
    UpdateSpeedButton->setCheckable(true);
    UpdateCountLabel = named(new QLabel(qs(receivedText(0)), panel), "UpdateCountLabel");
    SkipUpDown = upDown(panel, "SkipUpDown", "SkipEdit", 0, 99, 0);
    AverageUpDown = upDown(panel, "AverageUpDown", "AverageEdit", 1, 99, 1);
    Label1 = named(new QLabel(QStringLiteral("spectra before updating"), panel), "Label1");
    // The width fits the longest caption with a two-digit count, so the label doesn't resize as
    // its text changes.
    Label1->setMinimumWidth(
        Label1->fontMetrics().horizontalAdvance(QStringLiteral("spectra before updating (99)")));
    data->addWidget(UpdateSpeedButton, 0, 0, 1, 3);
    data->addWidget(UpdateCountLabel, 1, 0, 1, 3);
    data->addWidget(new QLabel(QStringLiteral("Skip every"), panel), 2, 0);
    data->addWidget(SkipUpDown, 2, 1);
    data->addWidget(new QLabel(QStringLiteral("th spectrum"), panel), 2, 2);
    data->addWidget(named(new QLabel(QStringLiteral("Average"), panel), "Average"), 3, 0);
    data->addWidget(AverageUpDown, 3, 1);
    data->addWidget(Label1, 3, 2);
    v->addWidget(group(panel, QStringLiteral("Data"), data));

    // A new average count starts a new cycle in the intake, and the label shows zero spectra
    // collected toward it.
    connect(AverageUpDown, &QSpinBox::valueChanged, this, [this] {
        m_intake.restartCycle();
        Label1->setText(qs(waitingText(AverageUpDown->value(), 0)));
    });

    auto *tc = new QGridLayout;
    TuningCompoundGroupBox = group(panel, QString(), tc);
    TuningCompoundGroupBox->setObjectName(QStringLiteral("TuningCompoundGroupBox"));
    TuningCompoundNameEdit = named(new QLineEdit(panel), "TuningCompoundNameEdit");
    LoadButton = named(new QPushButton(QStringLiteral("Load"), panel), "LoadButton");
    SaveButton = named(new QPushButton(QStringLiteral("Save"), panel), "SaveButton");
    PeakGrid = named(new QTableWidget(0, 4, panel), "PeakGrid");
    PeakGrid->setHorizontalHeaderLabels(
        {QStringLiteral("MC"), QStringLiteral("use"), QStringLiteral("label"), QStringLiteral("m/Q [Th]")});
    PeakGrid->verticalHeader()->setVisible(false);
    PeakGrid->verticalHeader()->setDefaultSectionSize(PeakGrid->fontMetrics().height() + 6);
    PeakGrid->setColumnWidth(0, 34);
    PeakGrid->setColumnWidth(1, 34);
    PeakGrid->setColumnWidth(2, 80);
    PeakGrid->setColumnWidth(3, 90);
    // The sum of the four column widths plus 22 pixels.
    PeakGrid->setMinimumWidth(34 + 34 + 80 + 90 + 22);
    PeakGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    AddLineButton = named(new QPushButton(QStringLiteral("Add line"), panel), "AddLineButton");
    DeleteLineButton = named(new QPushButton(QStringLiteral("Delete line"), panel), "DeleteLineButton");
    MassCalibLabel = named(new QLabel(panel), "MassCalibLabel");
    AnalysisLabel = named(new QLabel(panel), "AnalysisLabel");
    tc->addWidget(new QLabel(QStringLiteral("Tuning compund name:"), panel), 0, 0, 1, 2);
    tc->addWidget(TuningCompoundNameEdit, 1, 0, 1, 2);
    tc->addWidget(LoadButton, 2, 0);
    tc->addWidget(SaveButton, 2, 1);
    tc->addWidget(PeakGrid, 3, 0, 1, 2);
    tc->addWidget(AddLineButton, 4, 0);
    tc->addWidget(DeleteLineButton, 4, 1);
    tc->addWidget(MassCalibLabel, 5, 0, 1, 2);
    tc->addWidget(AnalysisLabel, 6, 0, 1, 2);
    v->addWidget(TuningCompoundGroupBox, 1);

    connect(AddLineButton, &QPushButton::clicked, this, &TTuningDisplay::addLineClick);
    connect(DeleteLineButton, &QPushButton::clicked, this, &TTuningDisplay::deleteLineClick);
    connect(LoadButton, &QPushButton::clicked, this, &TTuningDisplay::loadButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &TTuningDisplay::saveButtonClick);
    // gridItemChanged ignores the itemChanged signals raised while rebuildGrid fills the table.
    connect(PeakGrid, &QTableWidget::itemChanged, this, &TTuningDisplay::gridItemChanged);
    // textEdited fires only on user edits, so rebuildGrid's setText doesn't write back into the
    // compound.
    connect(TuningCompoundNameEdit, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_compound.Name = t.toStdString(); });
}

void TTuningDisplay::buildTopRow(QWidget *row)
{
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // Shapes in one row, options in the next: the row stays narrow enough for a small window.
    auto *model = new QGridLayout;
    GaussRadioButton = named(new QRadioButton(QStringLiteral("Gaussian"), row), "GaussRadioButton");
    LorentzRadioButton = named(new QRadioButton(QStringLiteral("Lorentzian"), row), "LorentzRadioButton");
    VoigtRadioButton = named(new QRadioButton(QStringLiteral("pseudo-Voigt"), row), "VoigtRadioButton");
    FitBaselineCheckBox = named(new QCheckBox(QStringLiteral("fit baseline"), row), "FitBaselineCheckBox");
    AsymmetricCheckBox = named(new QCheckBox(QStringLiteral("asymmetric"), row), "AsymmetricCheckBox");
    GaussRadioButton->setChecked(true);
    model->setVerticalSpacing(2);
    model->addWidget(GaussRadioButton, 0, 0);
    model->addWidget(LorentzRadioButton, 0, 1);
    model->addWidget(VoigtRadioButton, 0, 2);
    model->addWidget(FitBaselineCheckBox, 1, 0);
    model->addWidget(AsymmetricCheckBox, 1, 1);
    h->addWidget(group(row, QStringLiteral("peak model"), model), 1);

    auto *range = new QHBoxLayout;
    DataRangeEdit = named(new QLineEdit(QStringLiteral("500"), row), "DataRangeEdit");
    DataRangeEdit->setMaximumWidth(60);
    DataRangeComboBox = named(new QComboBox(row), "DataRangeComboBox");
    DataRangeComboBox->addItems(
        {QStringLiteral("ppm m/Q"), QStringLiteral("ppm TOF"), QStringLiteral("samples")});
    range->addWidget(DataRangeEdit);
    range->addWidget(DataRangeComboBox);
    h->addWidget(group(row, QStringLiteral("fit data range"), range));
}

QWidget *TTuningDisplay::buildSingleFitPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *sel = new QHBoxLayout;
    // The range starts at 0..0; showSingleFit raises the maximum to the number of results minus
    // one.
    CalibrantIonUpDown = upDown(page, "CalibrantIonUpDown", "CalibrantIonEdit", 0, 0, 0);
    CalibrantIonLabel = named(new QLabel(page), "CalibrantIonLabel");
    sel->addWidget(CalibrantIonUpDown);
    sel->addWidget(CalibrantIonLabel, 1);
    v->addWidget(group(page, QStringLiteral("ion selection"), sel));
    SingleIonFitChart = makeChart(page, "SingleIonFitChart", QStringLiteral("MS intensity"), &m_singleTitle);
    m_dataSeries = pointSeries(SingleIonFitChart, Qt::black, 4, QStringLiteral("data"));
    m_fitSeries = lineSeries(SingleIonFitChart, kBlue, 1, QStringLiteral("fit"));
    v->addWidget(SingleIonFitChart, 1);
    auto *axis = new QHBoxLayout;
    MassRadioButton = named(new QRadioButton(QStringLiteral("m/Q / Th"), page), "MassRadioButton");
    SampleIndexRadioButton =
        named(new QRadioButton(QStringLiteral("sample index"), page), "SampleIndexRadioButton");
    MassRadioButton->setChecked(true);
    axis->addWidget(MassRadioButton);
    axis->addWidget(SampleIndexRadioButton);
    axis->addStretch(1);
    v->addLayout(axis);
    return page;
}

QWidget *TTuningDisplay::buildCalibrationPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *top = new QHBoxLayout;
    auto *fn = new QHBoxLayout;
    MassCalibFuntionComboBox = named(new QComboBox(page), "MassCalibFuntionComboBox");
    // The item index is the calibration mode; the last item reaches the library's mode 5.
    MassCalibFuntionComboBox->addItems({QStringLiteral("2 parameter TOF"), QStringLiteral("2 parameter ITOF"),
                                        QStringLiteral("3 parameter TOF"), QStringLiteral("4 parameter TOF"),
                                        QStringLiteral("5 parameter TOF"),
                                        QStringLiteral("5 parameter TOF (m^2)")});
    fn->addWidget(MassCalibFuntionComboBox);
    top->addWidget(group(page, QStringLiteral("mass calibration function"), fn));
    auto *wf = new QHBoxLayout;
    WeightFunctionEdit = named(new QLineEdit(QStringLiteral("Counts/sqrt(TOF)"), page), "WeightFunctionEdit");
    WeightFunctionEdit->setToolTip(
        QStringLiteral("Defined variables: Counts, TOF, Mass and R. The expression follows the muParser "
                       "syntax (operators, functions and constants as documented for muParser)."));
    wf->addWidget(new QLabel(QStringLiteral("weight ="), page));
    wf->addWidget(WeightFunctionEdit, 1);
    top->addWidget(group(page, QStringLiteral("mass calibration weight function"), wf), 1);
    v->addLayout(top);

    MassCalibChart =
        makeChart(page, "MassCalibChart", QStringLiteral("calibration error / mTh"), &m_calibTitle);
    m_calibTitle->setText(QStringLiteral("mass calibration residuals"));
    MassCalibChart->setToolTip(
        QStringLiteral("Right-click a point to get calibration error statistics. Shift "
                       "right-click to copy statistics to clipboard."));
    // Series k shows the points whose Kind is k.
    const QColor colours[3] = {kRed, kBlue, kGreen};
    for (int k = 0; k < 3; ++k)
        m_errorSeries[k] = pointSeries(MassCalibChart, colours[k], 6, QStringLiteral("massErrorSeries"));
    // Mouse events on the chart go to eventFilter for the hover tooltip and the right-click
    // statistics. Mouse tracking delivers moves without a pressed button.
    MassCalibChart->installEventFilter(this);
    MassCalibChart->setMouseTracking(true);
    v->addWidget(MassCalibChart, 1);

    auto *bottom = new QHBoxLayout;
    MassCalibChartYMinEdit = named(new QLineEdit(QStringLiteral("-4"), page), "MassCalibChartYMinEdit");
    MassCalibChartYMaxEdit = named(new QLineEdit(QStringLiteral("4"), page), "MassCalibChartYMaxEdit");
    MassCalibChartYMinEdit->setMaximumWidth(50);
    MassCalibChartYMaxEdit->setMaximumWidth(50);
    CalibMassRadioButton = named(new QRadioButton(QStringLiteral("m/Q / Th"), page), "CalibMassRadioButton");
    CalibIntRadioButton =
        named(new QRadioButton(QStringLiteral("intensity / counts"), page), "CalibIntRadioButton");
    CalibMassRadioButton->setChecked(true);
    // When checked, residual points of earlier analyses are kept and added to, and hover and
    // statistics work over all of them.
    AccumulateCheckBox = named(new QCheckBox(QStringLiteral("acc."), page), "AccumulateCheckBox");
    bottom->addWidget(new QLabel(QStringLiteral("y:"), page));
    bottom->addWidget(MassCalibChartYMinEdit);
    bottom->addWidget(MassCalibChartYMaxEdit);
    bottom->addWidget(CalibMassRadioButton);
    bottom->addWidget(CalibIntRadioButton);
    bottom->addStretch(1);
    bottom->addWidget(AccumulateCheckBox);
    v->addLayout(bottom);
    return page;
}

QWidget *TTuningDisplay::buildResolutionPage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    auto *side = new QVBoxLayout;
    auto *methods = new QVBoxLayout;
    ResolutionRadioGroup = new QButtonGroup(page);
    ResolutionRadioGroup->setObjectName(QStringLiteral("ResolutionRadioGroup"));
    const char *captions[3] = {"RMS resolution", "avg. resolution", "fitted R0"};
    for (int k = 0; k < 3; ++k) {
        auto *b = new QRadioButton(QString::fromLatin1(captions[k]), page);
        b->setObjectName(QStringLiteral("ResolutionRadioButton%1").arg(k));
        // The button ids 0 to 2 are read back with checkedId and cast to ResolutionMethod in
        // showResolution.
        ResolutionRadioGroup->addButton(b, k);
        methods->addWidget(b);
    }
    ResolutionRadioGroup->button(0)->setChecked(true);
    side->addWidget(group(page, QStringLiteral("resolution calculation"), methods));
    // Both limits start empty, so the resolution y axis is fitted until two numbers are entered.
    ResChartYMinEdit = named(new QLineEdit(page), "ResChartYMinEdit");
    ResChartYMaxEdit = named(new QLineEdit(page), "ResChartYMaxEdit");
    auto *limits = new QFormLayout;
    limits->addRow(QStringLiteral("y max"), ResChartYMaxEdit);
    limits->addRow(QStringLiteral("y min"), ResChartYMinEdit);
    side->addLayout(limits);
    ResMassRadioButton = named(new QRadioButton(QStringLiteral("m/Q / Th"), page), "ResMassRadioButton");
    ResIntRadioButton =
        named(new QRadioButton(QStringLiteral("intensity / counts"), page), "ResIntRadioButton");
    ResMassRadioButton->setChecked(true);
    side->addWidget(ResMassRadioButton);
    side->addWidget(ResIntRadioButton);
    side->addStretch(1);
    h->addLayout(side);

    ResolutionChart = makeChart(page, "ResolutionChart", QStringLiteral("resolution / Th/Th"), &m_resTitle);
    const QColor colours[3] = {kRed, kBlue, kGreen};
    for (int k = 0; k < 3; ++k)
        m_resSeries[k] = pointSeries(ResolutionChart, colours[k], 6, QStringLiteral("ResolutionSeries"));
    m_resFitSeries = lineSeries(ResolutionChart, kBlue, 1, QStringLiteral("ResolutionFitSeries"));
    h->addWidget(ResolutionChart, 1);
    return page;
}

QWidget *TTuningDisplay::buildShapePage()
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    auto *side = new QVBoxLayout;
    auto *model = new QVBoxLayout;
    PsGaussRadioButton = named(new QRadioButton(QStringLiteral("Gaussian"), page), "PsGaussRadioButton");
    PsLorentzRadioButton =
        named(new QRadioButton(QStringLiteral("Lorentzian"), page), "PsLorentzRadioButton");
    PsVoigtRadioButton = named(new QRadioButton(QStringLiteral("pseudo-Voigt"), page), "PsVoigtRadioButton");
    PsBaselineCheckBox = named(new QCheckBox(QStringLiteral("fit baseline"), page), "PsBaselineCheckBox");
    PsAsymmCheckBox = named(new QCheckBox(QStringLiteral("asymmetric"), page), "PsAsymmCheckBox");
    PsVoigtRadioButton->setChecked(true);
    PsAsymmCheckBox->setChecked(true);
    for (QWidget *w :
         std::initializer_list<QWidget *>{PsGaussRadioButton, PsLorentzRadioButton, PsVoigtRadioButton,
                                          PsBaselineCheckBox, PsAsymmCheckBox})
        model->addWidget(w);
    side->addWidget(group(page, QStringLiteral("consensus peak model"), model));
    auto *width = new QHBoxLayout;
    // The consensus window runs from 1 to 20 FWHM on each side, 10 at start.
    PeakShapeWidthUpDown = upDown(page, "PeakShapeWidthUpDown", "PeakShapeWidthEdit", 1, 20, 10);
    width->addWidget(PeakShapeWidthUpDown);
    width->addWidget(new QLabel(QStringLiteral("FWHM"), page));
    side->addWidget(group(page, QStringLiteral("peak shape width"), width));
    PsLogCheckBox = named(new QCheckBox(QStringLiteral("logarithmic"), page), "PsLogCheckBox");
    side->addWidget(PsLogCheckBox);
    side->addStretch(1);
    h->addLayout(side);

    PeakShapeChart = makeChart(page, "PeakShapeChart", QStringLiteral("normalized intensity"), &m_shapeTitle);
    PeakShapeChart->xAxis->setLabel(QStringLiteral("width / FWHM"));
    // Slot 0 has no series: showShape draws only kinds 1 and 2.
    m_psDataSeries[0] = nullptr;
    m_psDataSeries[1] = pointSeries(PeakShapeChart, kBlue, 3, QStringLiteral("PsDataSeries"));
    m_psDataSeries[2] = pointSeries(PeakShapeChart, kGreen, 3, QStringLiteral("PsDataSeries"));
    m_psFitSeries = lineSeries(PeakShapeChart, kRed, 2, QStringLiteral("PsFitSeries"));
    h->addWidget(PeakShapeChart, 1);
    return page;
}

void TTuningDisplay::connectAnalysisTriggers()
{
    const auto redo = [this] { RedoAnalysis(); };
    connect(CalibrantIonUpDown, &QSpinBox::valueChanged, this, redo);
    connect(MassCalibFuntionComboBox, &QComboBox::currentIndexChanged, this, redo);
    connect(DataRangeComboBox, &QComboBox::currentIndexChanged, this, redo);
    connect(PeakShapeWidthUpDown, &QSpinBox::valueChanged, this, redo);
    // editingFinished fires on Enter or loss of focus, not on each key, so typing doesn't run an
    // analysis per character.
    for (QLineEdit *e : {WeightFunctionEdit, MassCalibChartYMinEdit, MassCalibChartYMaxEdit, ResChartYMinEdit,
                         ResChartYMaxEdit, DataRangeEdit})
        connect(e, &QLineEdit::editingFinished, this, redo);
    connect(ResolutionRadioGroup, &QButtonGroup::idClicked, this, redo);
    // clicked fires on user clicks but not on setChecked. The axis radio buttons and the
    // accumulate box are not in this list, so their choice shows at the next analysis.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
             GaussRadioButton, LorentzRadioButton, VoigtRadioButton, PsGaussRadioButton, PsLorentzRadioButton,
             PsVoigtRadioButton, FitBaselineCheckBox, AsymmetricCheckBox, PsBaselineCheckBox, PsAsymmCheckBox,
             PsLogCheckBox})
        connect(b, &QAbstractButton::clicked, this, redo);
}

// --- Intake -------------------------------------------------------------------------------------

void TTuningDisplay::RedrawDisplay()
{
    // Other data: neither their sum nor their calibration belongs to the new data.
    const std::string name = m_dataName ? m_dataName() : std::string();
    // On a change of data, a pending consensus keeps the old sum. The intake is emptied and the
    // calibration cleared, so the next analysis reloads it from V.
    if (name != m_lastDataName) {
        m_lastDataName = name;
        keepShapeData();
        m_intake.reset();
        m_calib = TuningCalibration{};
    }
    if (!UpdateSpeedButton->isChecked())
        return;
    const std::vector<double> &s = m_cache.TofSpectrum;
    // For example, a spectrum of 100000 samples with NbrSamples 80000 uses 80000; a negative
    // NbrSamples uses 0.
    const size_t n = std::min(s.size(), size_t(std::max(V.NbrSamples, 0)));
    // This is called before accept, because accept may change the sum the last fits were made on.
    keepShapeData();
    const auto outcome = m_intake.accept(s.data(), n, SkipUpDown->value(), AverageUpDown->value());
    // An ignored spectrum changes nothing, not even the count. A skipped one updates only the
    // count, and one that completes an average also runs the analysis.
    if (outcome == TuningIntake::Outcome::Ignored)
        return;
    if (outcome != TuningIntake::Outcome::Skipped)
        Label1->setText(qs(waitingText(AverageUpDown->value(), m_intake.collected())));
    if (outcome == TuningIntake::Outcome::Averaged)
        RedoAnalysis();
    UpdateCountLabel->setText(qs(receivedText(m_intake.received())));
}

void TTuningDisplay::keepShapeData()
{
    // Once per analysis whose consensus is still to be made: the intake is about to change the sum.
    if (m_shapeStale && !m_shapeAccKept) {
        // The sum is copied only once per stale consensus, so later spectra can't overwrite the
        // samples the fits came from.
        m_shapeAcc = m_intake.accumulator();
        m_shapeAccKept = true;
    }
}

// --- Analysis -----------------------------------------------------------------------------------

void TTuningDisplay::RedoAnalysis()
{
    const std::vector<double> &acc = m_intake.accumulator();
    // Nothing collected yet: there is nothing to fit in.
    if (acc.empty())
        return;
    // At least one ion must be marked for calibration or for analysis.
    bool any = false;
    for (const TTuningIon &ion : m_compound.Ions)
        any = any || ion.MC || ion.Use;
    if (!any)
        return;
    // An empty calibration, at start or after a change of data, is seeded from the global mode and
    // parameters. Otherwise m_calib is used as it stands.
    if (m_calib.empty()) {
        m_calib.Mode = V.MassCalibMode;
        std::copy(std::begin(V.MassCalibParams), std::end(V.MassCalibParams), m_calib.Params.begin());
    }
    TuningFitSettings fs;
    fs.Range = parseRange(DataRangeEdit->text().toStdString());
    fs.Unit = RangeUnit(std::clamp(DataRangeComboBox->currentIndex(), 0, 2));
    // 1 for Lorentzian, 2 for pseudo-Voigt and 0 for Gaussian, combined with the baseline and
    // asymmetry flags.
    fs.PeakType = tuningPeakType(LorentzRadioButton->isChecked() ? 1
                                 : VoigtRadioButton->isChecked() ? 2
                                                                 : 0,
                                 FitBaselineCheckBox->isChecked(), AsymmetricCheckBox->isChecked());
    fs.SingleIonSignal = V.SingleIonSignal;
    // The results of the last analysis are replaced as a whole; the page views all read m_results.
    m_results = fitIons(acc, m_compound.Ions, m_calib, fs);
    showSingleFit();
    const bool weightOk = m_weight.setExpression(WeightFunctionEdit->text().toStdString());
    // Red text marks an expression that setExpression refused; the calibration page is still
    // redrawn.
    WeightFunctionEdit->setStyleSheet(weightOk ? QString() : QStringLiteral("QLineEdit { color: red; }"));
    showCalibration();
    showResolution();
    // The consensus fit runs over every sample of every peak, many times the work of the single
    // fits: it is made when its page is on show, now or once it is brought up.
    m_shapeStale = true;
    // The kept flag is cleared, so the next change of the intake keeps this analysis's sum.
    m_shapeAccKept = false;
    if (TunePageControl->currentWidget() == m_shapePage)
        showShape();
}

void TTuningDisplay::showSingleFit()
{
    const std::vector<double> &acc = m_intake.accumulator();
    // Signals are blocked because setMaximum can lower the value, which would emit valueChanged
    // and start RedoAnalysis again from inside it.
    CalibrantIonUpDown->blockSignals(true);
    CalibrantIonUpDown->setMaximum(int(m_results.size()) - 1);
    CalibrantIonUpDown->blockSignals(false);
    // For example, a value of 5 with 3 results selects result 2.
    const size_t sel = size_t(std::clamp(CalibrantIonUpDown->value(), 0, int(m_results.size()) - 1));
    const TTuneIonResult &r = m_results[sel];
    CalibrantIonLabel->setText(qs(ionSelectionText(r, m_calib)));
    const bool mass = MassRadioButton->isChecked();
    // With the mass axis, each sample index is mapped to m/Q through the current calibration;
    // otherwise the raw index is used.
    const auto x = [&](double i) { return mass ? m_calib.tof2mass(i) : i; };
    QVector<double> dx, dy, fx, fy;
    for (int32_t i = r.FirstSample; i <= r.LastSample; ++i) {
        dx.push_back(x(i));
        dy.push_back(acc[size_t(i)]);
    }
    if (r.FitOk) {
        // The fitted parameters, packed in the order they are passed to VmEvalSinglePeak.
        const double par[7] = {r.BaselineOffset, r.BaselineSlope, r.Amplitude,    r.FwhmLow,
                               r.FwhmHigh,       r.Position,      r.LorentzWeight};
        // The fit curve is drawn at ten points per sample across the window, each computed from
        // FirstSample rather than summed, so rounding doesn't build up.
        for (int k = 0; r.FirstSample + 0.1 * k <= r.LastSample; ++k) {
            const double u = r.FirstSample + 0.1 * k;
            fx.push_back(x(u));
            fy.push_back(VmEvalSinglePeak(u, par));
        }
    }
    // The third argument tells QCustomPlot the keys are already sorted, so it skips sorting them.
    m_dataSeries->setData(dx, dy, true);
    m_fitSeries->setData(fx, fy);
    m_singleTitle->setText(qs(singleFitTitle(r)));
    SingleIonFitChart->xAxis->setLabel(mass ? QStringLiteral("m/Q / Th") : QStringLiteral("sample index"));
    rescaleWithMargin(SingleIonFitChart->xAxis);
    rescaleWithMargin(SingleIonFitChart->yAxis);
    // A queued replot is drawn by the event loop, so the pages redrawn in one analysis paint once
    // each.
    SingleIonFitChart->replot(QCustomPlot::rpQueuedReplot);
}

void TTuningDisplay::showCalibration()
{
    // The combo box index is passed as the calibration mode, together with the weight expression
    // set in RedoAnalysis.
    const CalibrationResiduals c =
        calibrationResiduals(m_results, MassCalibFuntionComboBox->currentIndex(), m_weight);
    // Without accumulation, only this analysis's points remain.
    if (!AccumulateCheckBox->isChecked())
        m_errorPoints.clear();
    m_errorPoints.insert(m_errorPoints.end(), c.Points.begin(), c.Points.end());
    const bool byMass = CalibMassRadioButton->isChecked();
    QVector<double> xs[3], ys[3];
    for (const ResidualPoint &p : m_errorPoints) {
        const int k = int(p.Kind);
        xs[k].push_back(byMass ? p.Mass : p.Area);
        ys[k].push_back(p.Error);
    }
    for (int k = 0; k < 3; ++k)
        m_errorSeries[k]->setData(xs[k], ys[k]);
    m_calibTitle->setText(qs(residualTitle(c)));
    MassCalibChart->xAxis->setLabel(byMass ? QStringLiteral("m/Q / Th")
                                           : QStringLiteral("intensity / counts"));
    rescaleWithMargin(MassCalibChart->xAxis);
    // x is fitted first, then y is taken from the edits or fitted.
    applyYRange(MassCalibChart, MassCalibChartYMinEdit, MassCalibChartYMaxEdit);
    MassCalibChart->replot(QCustomPlot::rpQueuedReplot);
}

void TTuningDisplay::showResolution()
{
    const bool byMass = ResMassRadioButton->isChecked();
    QVector<double> xs[3], ys[3];
    // Only successful fits are plotted, each in the series of its point kind.
    for (const TTuneIonResult &r : m_results)
        if (r.FitOk) {
            const int k = int(pointKind(r));
            xs[k].push_back(byMass ? r.Mass : r.Area);
            ys[k].push_back(r.ResolvingPower);
        }
    for (int k = 0; k < 3; ++k)
        m_resSeries[k]->setData(xs[k], ys[k]);
    // The line is cleared first, so it stays empty when the summary has no value.
    m_resFitSeries->data()->clear();
    ResolutionChart->xAxis->setLabel(byMass ? QStringLiteral("m/Q / Th")
                                            : QStringLiteral("intensity / counts"));
    // x is fitted before its range is read for the line below.
    rescaleWithMargin(ResolutionChart->xAxis);
    const ResolutionSummary s =
        resolutionSummary(m_results, ResolutionMethod(ResolutionRadioGroup->checkedId()));
    m_resTitle->setText(qs(s.Title));
    if (s.Any) {
        const QCPRange xr = ResolutionChart->xAxis->range();
        QVector<double> lx, ly;
        if (s.Fitted) {
            // 100 points from the lower end to one step short of the upper end: for 0..1000 these
            // are 0, 10, up to 990.
            for (int k = 0; k < 100; ++k) {
                const double m = xr.lower + k * xr.size() / 100;
                lx.push_back(m);
                ly.push_back(VmEvalResolution(s.R0, s.M0, s.Dm, m));
            }
        } else {
            // Without a fitted model, the summary's resolution is drawn as a level line across the
            // axis.
            lx = {xr.lower, xr.upper};
            ly = {s.R, s.R};
        }
        m_resFitSeries->setData(lx, ly);
    }
    applyYRange(ResolutionChart, ResChartYMinEdit, ResChartYMaxEdit);
    ResolutionChart->replot(QCustomPlot::rpQueuedReplot);
}

void TTuningDisplay::showShape()
{
    // Cleared first, so a later page change doesn't recompute the shape this call makes.
    m_shapeStale = false;
    // The samples the fits were made on, also when spectra arrived since.
    const std::vector<double> &acc = m_shapeAccKept ? m_shapeAcc : m_intake.accumulator();
    const int w = PeakShapeWidthUpDown->value();
    const int type = tuningPeakType(PsLorentzRadioButton->isChecked() ? 1
                                    : PsVoigtRadioButton->isChecked() ? 2
                                                                      : 0,
                                    PsBaselineCheckBox->isChecked(), PsAsymmCheckBox->isChecked());
    const ConsensusShape c = consensusShape(acc, m_results, w, type);
    // The kept sum is released only after consensusShape, because acc may refer to m_shapeAcc.
    // Assigning a new empty vector frees its buffer.
    m_shapeAccKept = false;
    m_shapeAcc = std::vector<double>();
    QVector<double> xs[3], ys[3];
    // Points of kind 0 are sorted here too but have no series to show them.
    for (const ShapePoint &p : c.Points) {
        xs[int(p.Kind)].push_back(p.X);
        ys[int(p.Kind)].push_back(p.Y);
    }
    m_psDataSeries[1]->setData(xs[1], ys[1]);
    m_psDataSeries[2]->setData(xs[2], ys[2]);
    QVector<double> fx, fy;
    if (c.Ok)
        for (int k = int(std::trunc(-20.0 * w)); k <= 20 * w; ++k) {
            fx.push_back(k / 20.0);
            fy.push_back(VmEvalSinglePeak(k / 20.0, c.Par.data()));
        }
    m_psFitSeries->setData(fx, fy);
    m_shapeTitle->setText(qs(c.Title));
    // The x axis shows one FWHM more on each side than the fitted curve covers.
    PeakShapeChart->xAxis->setRange(-(w + 1), w + 1);
    const bool log = PsLogCheckBox->isChecked();
    PeakShapeChart->yAxis->setScaleType(log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (log)
        PeakShapeChart->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    else
        PeakShapeChart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    PeakShapeChart->yAxis->rescale();
    const double lo = PeakShapeChart->yAxis->range().lower;
    // On either scale, a fitted lower end at or below zero, or above the smallest positive value,
    // gives a y range from that smallest value to 1.5.
    if (c.SmallestPositiveY > 0 && (lo > c.SmallestPositiveY || lo <= 0))
        PeakShapeChart->yAxis->setRange(c.SmallestPositiveY, 1.5);
    PeakShapeChart->replot(QCustomPlot::rpQueuedReplot);
}

QString TTuningDisplay::consensusTitle() const
{
    // The title showShape last wrote, or empty before the first consensus.
    return m_shapeTitle->text();
}

// --- Error statistics ---------------------------------------------------------------------------

QString TTuningDisplay::errorStatisticsText(size_t k, bool copy) const
{
    // An index past the points, or a point with no statistics, gives empty text, and eventFilter
    // then shows no box.
    if (k >= m_errorPoints.size())
        return {};
    const auto s = errorStatistics(m_errorPoints, m_errorPoints[k]);
    if (!s)
        return {};
    QString text = qs(statisticsText(*s));
    if (copy) {
        // The clipboard gets the statistics alone; the note is added only to the shown text.
        QApplication::clipboard()->setText(text);
        text += QStringLiteral("\n\ncopied to clipboard");
    }
    return text;
}

bool TTuningDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MassCalibChart &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
        auto *me = static_cast<QMouseEvent *>(event);
        const bool byMass = CalibMassRadioButton->isChecked();
        // The nearest point within a few pixels.
        size_t best = m_errorPoints.size();
        // The search radius is 8 pixels, so the limit is its square, 64. With <=, the later of two
        // equally near points wins.
        double bestD = 8 * 8;
        for (size_t k = 0; k < m_errorPoints.size(); ++k) {
            const ResidualPoint &p = m_errorPoints[k];
            // Distances are measured in pixels, with x by mass or by area as the chart currently
            // shows it.
            const double dx =
                MassCalibChart->xAxis->coordToPixel(byMass ? p.Mass : p.Area) - me->position().x();
            const double dy = MassCalibChart->yAxis->coordToPixel(p.Error) - me->position().y();
            if (dx * dx + dy * dy <= bestD) {
                bestD = dx * dx + dy * dy;
                best = k;
            }
        }
        if (event->type() == QEvent::MouseMove) {
            if (best < m_errorPoints.size()) {
                const ResidualPoint &p = m_errorPoints[best];
                QToolTip::showText(
                    me->globalPosition().toPoint(),
                    qs(p.Label + "  " + formatFixed(p.Mass, 4) + " Th: " + formatFixed(p.Error, 2) + " mTh"),
                    MassCalibChart);
            }
            // Moves are passed on, so QCustomPlot still sees them.
            return false;
        }
        // Only a right-click on a point is consumed; other presses pass on to the chart.
        if (me->button() == Qt::RightButton && best < m_errorPoints.size()) {
            const QString text = errorStatisticsText(best, me->modifiers() & Qt::ShiftModifier);
            if (!text.isEmpty())
                QMessageBox::information(this, windowTitle(), text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Compound editing ---------------------------------------------------------------------------

void TTuningDisplay::setCompound(TuningCompound c)
{
    m_compound = std::move(c);
    rebuildGrid();
}

void TTuningDisplay::rebuildGrid()
{
    // The flag tells gridItemChanged that the setItem calls below are not user edits.
    m_rebuildingGrid = true;
    PeakGrid->setRowCount(int(m_compound.Ions.size()));
    int mc = 0, use = 0;
    for (size_t i = 0; i < m_compound.Ions.size(); ++i) {
        const TTuningIon &ion = m_compound.Ions[i];
        const int row = int(i);
        for (int col = 0; col < 2; ++col) {
            auto *item = new QTableWidgetItem;
            // The two check columns can be ticked and selected but their text can't be edited;
            // label and mass keep the default editable flags.
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState((col == 0 ? ion.MC : ion.Use) ? Qt::Checked : Qt::Unchecked);
            PeakGrid->setItem(row, col, item);
        }
        PeakGrid->setItem(row, 2, new QTableWidgetItem(qs(ion.Label)));
        PeakGrid->setItem(row, 3, new QTableWidgetItem(qs(formatFixed(ion.Mass, 5))));
        // Each bool counts as 0 or 1 toward the totals.
        mc += ion.MC;
        use += ion.Use;
    }
    TuningCompoundGroupBox->setTitle(QStringLiteral("Tuning compound (%1 ions)").arg(m_compound.Ions.size()));
    // Setting the text only when it differs leaves the cursor alone while the user types a name.
    if (TuningCompoundNameEdit->text() != qs(m_compound.Name))
        TuningCompoundNameEdit->setText(qs(m_compound.Name));
    MassCalibLabel->setText(QStringLiteral("%1 ions in mass calib").arg(mc));
    AnalysisLabel->setText(QStringLiteral("%1 ions in analysis").arg(use));
    m_rebuildingGrid = false;
}

void TTuningDisplay::gridItemChanged(QTableWidgetItem *item)
{
    // Changes made during rebuildGrid, and rows outside the compound, are ignored.
    if (m_rebuildingGrid || item->row() < 0 || size_t(item->row()) >= m_compound.Ions.size())
        return;
    TTuningIon &ion = m_compound.Ions[size_t(item->row())];
    const std::string text = item->text().toStdString();
    switch (item->column()) {
    case 0:
        ion.MC = item->checkState() == Qt::Checked;
        break;
    case 1:
        ion.Use = item->checkState() == Qt::Checked;
        break;
    case 2: {
        ion.Label = text;
        double mass = 0;
        // The label is looked up as a molecule, and its mass is taken only when the lookup returns
        // 4; otherwise the old mass stays.
        if (VmGetMoleculeMass(ion.Label.c_str(), &mass) == 4)
            ion.Mass = mass;
        break;
    }
    default:
        // Text that is not a finite number leaves the mass unchanged, and the queued rebuild shows
        // the old value again.
        if (const auto m = parseDouble(text); m && std::isfinite(*m))
            ion.Mass = *m;
        break;
    }
    // Rebuilt after the edit has finished with the item.
    QMetaObject::invokeMethod(
        this, [this] { rebuildGrid(); }, Qt::QueuedConnection);
}

void TTuningDisplay::addLineClick()
{
    // A new line counts for both calibration and analysis, with no label and mass 0.
    m_compound.Ions.push_back(TTuningIon{true, true, std::string(), 0});
    rebuildGrid();
}

void TTuningDisplay::deleteLineClick()
{
    const QList<QTableWidgetItem *> sel = PeakGrid->selectedItems();
    int row = -1;
    // The lowest selected row, or the current row when nothing is selected. Only that one row is
    // removed.
    for (QTableWidgetItem *it : sel)
        row = row < 0 ? it->row() : std::min(row, it->row());
    if (row < 0 && PeakGrid->currentRow() >= 0)
        row = PeakGrid->currentRow();
    if (row >= 0 && size_t(row) < m_compound.Ions.size())
        m_compound.Ions.erase(m_compound.Ions.begin() + row);
    rebuildGrid();
}

bool TTuningDisplay::loadCompoundFile(const QString &path)
{
    const IniDocument::Loaded l = IniDocument::read(path.toStdString());
    std::string error;
    std::optional<TuningCompound> c;
    // A missing file, an unreadable one and a document readTuningCompound refuses each give their
    // own message.
    if (l.state == IniDocument::Loaded::State::Missing)
        error = "the file does not exist";
    else if (l.state == IniDocument::Loaded::State::Unreadable)
        error = l.problem;
    else
        c = readTuningCompound(l.doc, &error);
    if (!c) {
        // On failure the compound is unchanged and the grid is redrawn from it.
        rebuildGrid();
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("Could not load %1:\n%2").arg(path, QString::fromStdString(error)));
        return false;
    }
    setCompound(std::move(*c));
    return true;
}

bool TTuningDisplay::saveCompoundFile(const QString &path)
{
    // Keys of the file that are not ours stay; a file we cannot read is not overwritten.
    IniDocument existing;
    const IniDocument::Loaded l = IniDocument::read(path.toStdString());
    QString problem;
    // A missing file is written new. An unreadable one sets a problem, so nothing is written over
    // it.
    if (l.state == IniDocument::Loaded::State::Unreadable)
        problem = QString::fromStdString(l.problem);
    else if (l.state == IniDocument::Loaded::State::Read)
        existing = l.doc;
    if (problem.isEmpty()) {
        const std::string text = writeTuningCompound(existing, m_compound);
        // QSaveFile replaces the target only on commit, so a failed write leaves the old file in
        // place.
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.commit())
            problem = f.errorString();
    }
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Could not save %1:\n%2").arg(path, problem));
        return false;
    }
    return true;
}

void TTuningDisplay::loadButtonClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("TOF tuning compound files (*.ttc)"));
    // A cancelled dialog gives an empty path; the grid is redrawn from the unchanged compound.
    if (path.isEmpty()) {
        rebuildGrid();
        return;
    }
    loadCompoundFile(path);
}

void TTuningDisplay::saveButtonClick()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".ttc".
    dialog.setDefaultSuffix(QStringLiteral("ttc"));
    dialog.setNameFilter(QStringLiteral("TOF tuning compound files (*.ttc)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveCompoundFile(dialog.selectedFiles().first());
}

} // namespace corvix
