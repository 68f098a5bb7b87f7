// SPDX-License-Identifier: GPL-3.0-or-later
// The mass identification window on the offscreen platform, opened from a real spectrum display
// that shows a generated spectrum of a known compound.
#include "mass_identification.h"
#include "plain_display_host.h"
#include "qt_environment.h"
#include "spectrum_display.h"
#include "spectrum_model.h"
#include "spectrum_units.h"
#include "toollib.h"
#include "up_down_buttons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;

namespace {

using TestHost = corvix::test::PlainDisplayHost;

// The window with its message boxes and browser answered.
class TestForm : public TIdentifyMassForm
{
  public:
    using TIdentifyMassForm::TIdentifyMassForm;
    // Collects what the window would have shown in a message box or opened in a browser, so tests
    // can compare the texts and nothing waits on a dialog or starts a browser.
    QStringList messages, urls;

  protected:
    void showMessage(const QString &text) override { messages << text; }
    void openWebAddress(const QString &url) override { urls << url; }
};

// Registers the Qt environment once for the whole test binary; the pointer only lets the
// registration call sit at namespace scope.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("massid_window_tests"));

// Counts calls of the identify window factory installed in SetUp, so a test can check that a
// second "ID" press reuses the open window instead of making another.
int formsMade = 0;

template <class T> T *child(QObject *parent, const char *name)
{
    // Searches all descendants by object name; a missing object records a failure naming it, but
    // the function still returns null.
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// 20000 samples over 0..200 Th (sample = p1 sqrt(m) + p2), a Gaussian pattern per compound.
void generate(TestHost &host, const char *formula, int xUnit)
{
    // Starts from default globals so settings left by an earlier test cannot leak in; the mass
    // calibration comes from the model so the generated peaks sit at the compound's masses.
    V = TViewerGlobals{};
    const int n = 20000;
    V.NbrSamples = n;
    V.NbrRawSamples = n;
    V.SampleInterval = 0.5e-9f;
    const std::vector<double> calib = mkdata::SpectrumModel::calibrationFor(n, 200);
    V.MassCalibMode = 0;
    V.MassCalibParams[0] = calib[0];
    V.MassCalibParams[1] = calib[1];
    V.NbrMassCalibParams = 2;
    V.SingleIonSignal = 20;
    V.TofPeriod = 100000;
    V.SegmentInterleave = 1;
    V.NbrWaveforms = V.NbrBlocks = V.NbrMemories = V.NbrSegments = V.NbrBufs = V.NbrWrites = 1;
    V.FitRangeLo = V.FitRangeHi = 12;
    // The display's x unit; SpecXaxis in the cache is filled in this same unit below.
    V.XAxisType = xUnit;
    V.IdCharge = 1;
    V.IdMassTolerance = 0.01;
    V.IdIsotopeThreshold = 10;

    mkdata::SpectrumModel::Settings s;
    s.nbrSamples = n;
    s.sampleInterval = V.SampleInterval;
    s.singleIonSignal = V.SingleIonSignal;
    s.resolvingPower = 2000;
    s.noise = false;
    // One compound with weight 5.0 and noise off, so the spectrum is the same on every run and the
    // apex comparisons can use tight tolerances.
    mkdata::SpectrumModel model(s, {{formula, 5.0}}, 0, calib);
    std::vector<float> spectrum(static_cast<size_t>(n));
    model.makeBuf(0, 0, spectrum.data());
    TDataCache &c = host.m_cache;
    c.TofSpectrum.assign(spectrum.begin(), spectrum.end());
    c.SumSpectrum = c.TofSpectrum;
    // The background is all zero, so the display has no offset to subtract from the drawn
    // spectrum.
    c.BackgroundSpectrum.assign(size_t(n), 0);
    c.SpecXaxis.resize(size_t(n));
    // Each sample index goes through the same conversion the display uses, so the cached axis
    // agrees with the unit in V.XAxisType.
    for (int i = 0; i < n; ++i)
        c.SpecXaxis[size_t(i)] = ConvertSpectrumX(V, i, XUnitSampleIndex, xUnit, 0);
}

struct Apex
{
    double X = 0, Y = 0;
};

Apex apexOf(QCPCurve *curve, double x0, double x1)
{
    Apex a;
    // Keeps the highest drawn point inside [x0, x1]; because the search starts at Y = 0, an empty
    // window or one without a positive value returns {0, 0}, and on equal heights the first point
    // wins.
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
        if (it->key >= x0 && it->key <= x1 && it->value > a.Y)
            a = {it->key, it->value};
    return a;
}

Apex apexOf(const TDataCache &c, double x0, double x1)
{
    Apex a;
    // The same search over the cached spectrum; it relies on SpecXaxis having at least as many
    // entries as TofSpectrum.
    for (size_t i = 0; i < c.TofSpectrum.size(); ++i)
        if (c.SpecXaxis[i] >= x0 && c.SpecXaxis[i] <= x1 && c.TofSpectrum[i] > a.Y)
            a = {c.SpecXaxis[i], c.TofSpectrum[i]};
    return a;
}

// Clicks periodic table buttons by object name, which toggles those elements in the window's
// selection.
void pressElements(QWidget *form, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        child<QToolButton>(form, name)->click();
}

class MassIdWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Makes "ID" build a TestForm instead of the plain form; TearDown installs an empty
        // factory again so later tests get the default.
        TSpectrumDisplay::setIdentifyWindowFactory([](TSpectrumDisplay &d) -> QWidget * {
            ++formsMade;
            return new TestForm(d);
        });
    }
    void TearDown() override { TSpectrumDisplay::setIdentifyWindowFactory({}); }
};

} // namespace

TEST_F(MassIdWindow, OverlayOfTheFoundCompoundMatchesTheSpectrumInEveryUnit)
{
    TestHost host;
    double mono = 0;
    ASSERT_EQ(VmGetMoleculeMass("C6H5Br+", &mono), VM_SUCCESS);
    generate(host, "C6H5Br+", XUnitMass);
    auto *d = new TSpectrumDisplay(&host);
    // With only the monoisotopic peak in view, switching the resolution check on fits that peak,
    // and the assert checks the fit landed within 0.01 of the formula mass.
    d->chart()->xAxis->setRange(mono - 1.5, mono + 0.5);
    child<QCheckBox>(d, "ResolutionCheckBox")->click();
    ASSERT_NEAR(d->fitState().FitMass, mono, 0.01);

    // "ID" makes one window and brings the same one back.
    auto *id = child<QPushButton>(d, "IdentifyButton");
    ASSERT_TRUE(id->isEnabled());
    // Reset here rather than in SetUp, so only the clicks of this button are counted.
    formsMade = 0;
    id->click();
    auto *form = dynamic_cast<TestForm *>(d->identifyWindow());
    ASSERT_NE(form, nullptr);
    id->click();
    EXPECT_EQ(formsMade, 1);
    EXPECT_EQ(d->identifyWindow(), form);
    EXPECT_NEAR(child<QLineEdit>(form, "FitMassEdit")->text().toDouble(), d->fitState().FitMass, 1e-6);

    // Elements 1, 6 and 35 (H, C, Br); after closing they appear at positions 0, 5 and 34 of the
    // stored selection string.
    pressElements(form, {"Element01Button", "Element06Button", "Element35Button"});
    child<QPushButton>(form, "DecomposeButton")->click();
    const std::vector<ResultRow> &rows = form->resultRows();
    auto hit =
        std::find_if(rows.begin(), rows.end(), [](const ResultRow &r) { return r.Formula == "C6H5Br+"; });
    ASSERT_NE(hit, rows.end());
    // The status label reports the time taken ("in ..."), which it only shows once the
    // decomposition has finished.
    EXPECT_TRUE(child<QLabel>(form, "DecomposeStatusLabel")->text().startsWith("in "));
    // Selecting the row draws that compound's pattern on the display as the overlay curve checked
    // below.
    form->ResultGridSelectCell(int(hit - rows.begin()));

    // Over the monoisotopic peak and over the Br-81 peak two units up, in mass units.
    auto *overlay = child<QCPCurve>(d->chart(), "Series8");
    ASSERT_TRUE(overlay->visible());
    // Each window spans ±0.2 Th; drawn heights must match within 5% and apex positions within 0.02
    // Th.
    const double window[][2] = {{mono - 0.2, mono + 0.2}, {mono + 1.8, mono + 2.2}};
    for (const auto &w : window) {
        const Apex spectrum = apexOf(host.m_cache, w[0], w[1]);
        const Apex drawn = apexOf(overlay, w[0], w[1]);
        EXPECT_NEAR(drawn.Y, spectrum.Y, 0.05 * spectrum.Y) << w[0];
        EXPECT_NEAR(drawn.X, spectrum.X, 0.02) << w[0];
    }

    // After a change to sample indices (the refill rebuilds the x axis) the overlay follows.
    V.XAxisType = XUnitSampleIndex;
    for (size_t i = 0; i < host.m_cache.SpecXaxis.size(); ++i)
        host.m_cache.SpecXaxis[i] = double(i);
    // Raising the generation marks SpecXaxis as rewritten, and the redraw must then map the
    // overlay onto sample indices.
    ++host.m_cache.SpecXaxisGeneration;
    d->RedrawDisplay();
    ASSERT_TRUE(overlay->visible());
    // The monoisotopic mass as a sample index; the windows are ±10 samples and the apexes must
    // agree within one sample.
    const double s0 = ConvertSpectrumX(V, mono, XUnitMass, XUnitSampleIndex, 0);
    const Apex spectrum = apexOf(host.m_cache, s0 - 10, s0 + 10);
    const Apex drawn = apexOf(overlay, s0 - 10, s0 + 10);
    EXPECT_NEAR(drawn.X, spectrum.X, 1.0);
    EXPECT_NEAR(drawn.Y, spectrum.Y, 0.05 * spectrum.Y);

    // Closing the display closes the window, which keeps its settings in V.
    QPointer<QWidget> guard(form);
    // A tolerance that is typed but never used for a search, so the check below shows that closing
    // stores the field's text.
    child<QLineEdit>(form, "MassToleranceEdit")->setText("0.25");
    d->close();
    // Runs the deferred deletions, so the closed window is actually destroyed before the guard is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(V.IdMassTolerance, 0.25);
    // One character per element, X for pressed and O for not: H at position 0, C at 5, Br at 34.
    EXPECT_EQ(V.IdSelectedElements.substr(0, 8), "XOOOOXOO");
    EXPECT_EQ(V.IdSelectedElements[34], 'X');
}

TEST_F(MassIdWindow, ControlsFiltersAndFailures)
{
    TestHost host;
    generate(host, "CO2+", XUnitMass);
    // Values the window must read when it opens: charge -2, tolerance 0.5, isotopes off, and H, C,
    // N, O pressed (positions 0, 5, 6, 7).
    V.IdCharge = -2;
    V.IdMassTolerance = 0.5;
    V.IdIncludeIsotopes = false;
    V.IdSelectedElements = std::string("XOOOOXXXOO") + std::string(90, 'O');
    TidFilter damaged;
    damaged.Active = true;
    // An element code outside the table; the window must still show the filter row.
    damaged.Element1 = 150; // from a damaged settings file
    V.IdFilters = {damaged};
    TSpectrumDisplay d(&host);
    d.identifyButtonClick();
    auto *form = dynamic_cast<TestForm *>(d.identifyWindow());
    ASSERT_NE(form, nullptr);

    // Molecular mass for both charge signs.
    auto *mass = child<QLineEdit>(form, "FitMassEdit");
    auto *label = child<QLabel>(form, "DecomposeMassLabel");
    mass->setText("46.0413");
    // 2 × 46.0413 = 92.0826, less two electron masses for charge -2, gives 92.081503; at charge +1
    // one electron mass is added instead, giving 46.041849.
    EXPECT_EQ(label->text(), "molecular mass: 92.081503 Th");
    child<UpDownButtons>(form, "ChargeUpDown")->stepBy(1);
    // The charge ends at +1, the value the checks after closing find stored in V.
    child<UpDownButtons>(form, "ChargeUpDown")->setPosition(1);
    EXPECT_EQ(label->text(), "molecular mass: 46.041849 Th");
    // Text that does not parse leaves the last valid mass and its label as they were.
    mass->setText("abc"); // unchanged
    EXPECT_EQ(label->text(), "molecular mass: 46.041849 Th");
    mass->setText("46.0413");
    EXPECT_EQ(form->selectedElements(), selectionFromString(V.IdSelectedElements));
    // Disabled because isotopes were switched off in V before the window opened.
    EXPECT_FALSE(child<QLineEdit>(form, "IsotopeThresholdEdit")->isEnabled());

    // The damaged filter shows without harm and takes no part.
    auto *grid = child<QTableWidget>(form, "FilterGrid");
    ASSERT_EQ(grid->rowCount(), 1);
    // Column 3 names the element; the out-of-range code shows as "?".
    EXPECT_EQ(grid->item(0, 3)->text(), "?");
    child<QPushButton>(form, "DecomposeButton")->click();
    const std::vector<ResultRow> &rows = form->resultRows();
    // The decomposition still finds C2H6O+ while the damaged filter is marked active.
    EXPECT_TRUE(
        std::any_of(rows.begin(), rows.end(), [](const ResultRow &r) { return r.Formula == "C2H6O+"; }));

    // Filters: add, edit a limit and the element, inactive rows are disabled, delete only a row.
    child<QPushButton>(form, "DeleteFilterButton")->click(); // nothing selected
    // With no row selected, delete leaves the filter list unchanged.
    EXPECT_EQ(V.IdFilters.size(), 1u);
    child<QPushButton>(form, "AddFilterButton")->click();
    ASSERT_EQ(grid->rowCount(), 2);
    // A new row defaults to a count filter on H, with 100.000 in column 4.
    EXPECT_EQ(grid->item(1, 1)->text(), "count");
    EXPECT_EQ(grid->item(1, 3)->text(), "H");
    EXPECT_EQ(grid->item(1, 4)->text(), "100.000");
    // The comma decimal is accepted; the value is stored as MinVal 2.5 and shown back as "2.500".
    grid->item(1, 2)->setText("2,5");
    // The element drop-down offers the pressed elements of a count filter.
    grid->editItem(grid->item(1, 3));
    auto *combo = grid->viewport()->findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    // Only the pressed elements are offered, in the order of their positions in the selection
    // string.
    EXPECT_EQ(offered, QStringList({"H", "C", "N", "O"}));
    combo->setCurrentIndex(3);
    // Setting the index does not commit the choice; the activated signal does, and processEvents
    // lets the editor write it back.
    emit combo->activated(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(V.IdFilters[1].MinVal, 2.5);
    // Element1 holds the selection-string position, so O, offered fourth and at position 7, is
    // stored as 7.
    EXPECT_EQ(V.IdFilters[1].Element1, 7);
    EXPECT_EQ(grid->item(1, 2)->text(), "2.500");
    grid->item(1, 0)->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    EXPECT_FALSE(V.IdFilters[1].Active);
    // Unchecking column 0 turns the filter off and disables its limit cell.
    EXPECT_FALSE(grid->item(1, 2)->flags() & Qt::ItemIsEnabled);
    grid->selectRow(0);
    // Deletes only the selected damaged row; the edited filter moves to index 0.
    child<QPushButton>(form, "DeleteFilterButton")->click();
    ASSERT_EQ(V.IdFilters.size(), 1u);
    EXPECT_EQ(V.IdFilters[0].Element1, 7);

    // Presets.
    auto *preset = child<QComboBox>(form, "PreselectComboBox");
    preset->setCurrentIndex(2);
    emit preset->activated(2);
    // Preset 2 presses the first ten positions; preset 1 brings back H, C, N, O; preset 0, used
    // further on, clears the selection.
    EXPECT_EQ(selectionString(form->selectedElements()).substr(0, 12), "XXXXXXXXXXOO");
    emit preset->activated(1);
    EXPECT_EQ(selectionString(form->selectedElements()).substr(0, 10), "XOOOOXXXOO");

    // Invalid tolerances stop "Find"; an unparsable threshold becomes 10.
    auto *tolerance = child<QLineEdit>(form, "MassToleranceEdit");
    // A non-number and a negative value each raise one message and stop the search.
    for (const char *bad : {"x", "-0.5"}) {
        tolerance->setText(bad);
        child<QPushButton>(form, "DecomposeButton")->click();
    }
    EXPECT_EQ(form->messages, QStringList({"invalid mass tolerance", "invalid mass tolerance"}));
    tolerance->setText("0.5");
    child<QCheckBox>(form, "IncludeIsotopeCheckBox")->click();
    // Turning isotopes on enables the threshold field; text there that does not parse is replaced
    // by 10 when Find runs.
    child<QLineEdit>(form, "IsotopeThresholdEdit")->setText("lots");
    child<QPushButton>(form, "DecomposeButton")->click();
    EXPECT_EQ(child<QLineEdit>(form, "IsotopeThresholdEdit")->text(), "10");

    // A failed decomposition counts nothing and says so.
    auto *count = child<QLabel>(form, "NbrCompomersLabel");
    // A negative mass cannot be decomposed: the count label turns red and the grid keeps one row
    // with an empty formula.
    mass->setText("-5");
    child<QPushButton>(form, "DecomposeButton")->click();
    EXPECT_EQ(count->text(), "decomposition failed");
    EXPECT_TRUE(count->styleSheet().contains("red"));
    ASSERT_EQ(form->resultRows().size(), 1u);
    EXPECT_TRUE(form->resultRows()[0].Formula.empty());

    // No element pressed: one empty row.
    mass->setText("46.0413");
    // With no element pressed the result is a single row.
    emit preset->activated(0);
    child<QPushButton>(form, "DecomposeButton")->click();
    ASSERT_EQ(form->resultRows().size(), 1u);

    // The web lookup of a formula, charge signs removed.
    emit preset->activated(1);
    child<QPushButton>(form, "DecomposeButton")->click();
    const std::vector<ResultRow> &found = form->resultRows();
    const auto c2h6o =
        std::find_if(found.begin(), found.end(), [](const ResultRow &r) { return r.Formula == "C2H6O+"; });
    ASSERT_NE(c2h6o, found.end());
    // A double click on column 1 is ignored; on column 0 it opens a lookup with the formula and no
    // charge sign, so C2H6O+ becomes C2H6O.
    form->ResultGridDblClick(int(c2h6o - found.begin()), 1); // not the formula column
    form->ResultGridDblClick(int(c2h6o - found.begin()), 0);
    EXPECT_EQ(form->urls, QStringList({"https://webbook.nist.gov/cgi/cbook.cgi?Formula=C2H6O&Units=SI"}));

    // Many results: the grid takes the first rows at once and the others as it scrolls to them.
    mass->setText("300.1");
    child<QPushButton>(form, "DecomposeButton")->click();
    // The count label starts with the total number of compositions; more than 200 are needed so
    // that the grid loads only part of them at first.
    const int total = child<QLabel>(form, "NbrCompomersLabel")->text().split(' ').front().toInt();
    ASSERT_GT(total, 200);
    EXPECT_LT(form->resultRows().size(), size_t(total));
    auto *results = child<QTableView>(form, "ResultGrid");
    form->show();
    // Each scroll to the bottom must load more rows; the assert inside also keeps the loop from
    // running forever.
    while (form->resultRows().size() < size_t(total)) {
        const size_t before = form->resultRows().size();
        results->scrollToBottom();
        QCoreApplication::processEvents();
        ASSERT_GT(form->resultRows().size(), before);
    }
    EXPECT_TRUE(std::none_of(form->resultRows().begin(), form->resultRows().end(),
                             [](const ResultRow &r) { return r.Formula.empty(); }));
    // The formula column is as wide as the longest formula the grid shows, also after scrolling.
    QCoreApplication::processEvents();
    const int firstShown = results->rowAt(0);
    // rowAt returns -1 for a position below the last row, in which case the last model row ends
    // the visible range.
    int lastShown = results->rowAt(results->viewport()->height() - 1);
    lastShown = lastShown < 0 ? results->model()->rowCount() - 1 : lastShown;
    ASSERT_GE(firstShown, 0);
    for (int r = firstShown; r <= lastShown; ++r)
        EXPECT_GE(results->columnWidth(0), results->fontMetrics().horizontalAdvance(
                                               QString::fromStdString(form->resultRows()[size_t(r)].Formula)))
            << form->resultRows()[size_t(r)].Formula;

    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the window clears the display's pointer, writes charge, isotope choice and threshold
    // back into V, and hides the overlay curve.
    EXPECT_EQ(d.identifyWindow(), nullptr);
    EXPECT_EQ(V.IdCharge, 1);
    EXPECT_TRUE(V.IdIncludeIsotopes);
    EXPECT_EQ(V.IdIsotopeThreshold, 10);
    EXPECT_FALSE(child<QCPCurve>(d.chart(), "Series8")->visible());
}
