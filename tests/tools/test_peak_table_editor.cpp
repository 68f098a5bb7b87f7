// SPDX-License-Identifier: GPL-3.0-or-later
// The peak table editor in the real main window on the offscreen platform, against generated data
// files: the File menu item, editing, borders, formulas, isotope clusters, mass-table files and
// "Save to HDF5" with its failures.
#include "../common/no_recorder.h"
#include "datafile.h"
#include "debug_output.h"
#include "file_source_controller.h"
#include "main_form.h"
#include "peak_table_editor.h"
#include "qt_environment.h"
#include "single_choice_dialog.h"
#include "source_fixtures.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/file.h>
#include <unistd.h>

using namespace corvix;
using namespace corvix::test;

namespace {

// Registered during static initialization, so gtest sets up this Qt environment before any test in
// the file runs.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("peaktable_window_tests"));

// A number as the grid shows it in this locale.
QString num(const char *text)
{
    // Turns "16.00000" into "16,00000" under a locale whose decimal point is a comma, which is how
    // the grid writes its numbers.
    return QString::fromLatin1(text).replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// Chunk dimensions of the peak data and whether they are compressed, read with HDF5 itself.
std::pair<std::vector<hsize_t>, bool> peakDataLayout(const std::string &path)
{
    // The viewer's library keeps its own handle on the file, so it is closed before HDF5 opens the
    // file directly.
    VmCloseAll();
    std::vector<hsize_t> chunk(4);
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t ds = H5Dopen2(f, "/PeakData/PeakData", H5P_DEFAULT);
    hid_t dcpl = H5Dget_create_plist(ds);
    // The peak dataset has four dimensions, so all four chunk sizes fit into the vector.
    H5Pget_chunk(dcpl, 4, chunk.data());
    // Any filter counts as compression; a level of 0 sets no filter at all.
    const bool deflate = H5Pget_nfilters(dcpl) > 0;
    H5Pclose(dcpl);
    H5Dclose(ds);
    H5Fclose(f);
    return {chunk, deflate};
}

std::string slurp(const std::string &path)
{
    // Read in binary mode so that "\r\n" line ends are compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PeakTableEditorTest : public ::testing::Test
{
  protected:
    // dir holds every file the fixture writes; known generates the data file at path, whose values
    // the checks compare against.
    TempDir dir;
    KnownFile known;
    std::string path = dir.file("known.h5");
    std::unique_ptr<TMainForm> form;
    FileSourceController *source = nullptr;
    std::unique_ptr<TPeakTableForm> editor;
    // Texts that would otherwise go to message boxes, and the label questions that would go to the
    // choice dialog; answer is the index the choice handler returns for each question.
    std::vector<std::string> messages;
    std::vector<LabelQuestion> questions;
    int answer = 0;

    // Each test gets fresh viewer globals, a main window whose settings live in the temporary
    // directory, a source controller whose message boxes are captured, and a newly written data
    // file.
    void SetUp() override
    {
        V = TViewerGlobals{};
        TMainForm::Options o;
        o.SettingsPath = dir.file("CorvixViewer.ini");
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), o);
        source = new FileSourceController(*form);
        source->setMessageBox([this](const QString &t) { messages.push_back(t.toStdString()); });
        ASSERT_TRUE(known.write(path));
    }
    void TearDown() override
    {
        // The editor is built on a reference to the form, so it is destroyed before the form; any
        // file the library still holds open is closed last.
        editor.reset();
        form.reset();
        VmCloseAll();
    }
    void open()
    {
        // The editor reads the open file, so the file must be loaded before the editor is built.
        source->LoadHdfFile(path);
        ASSERT_EQ(form->DataFileName, path);
        editor =
            std::make_unique<TPeakTableForm>(*form, [this](const std::string &p) { source->LoadHdfFile(p); });
        editor->setMessageHandler([this](const QString &t) { messages.push_back(t.toStdString()); });
        // Questions are recorded and answered with the fixture's answer, so no dialog blocks the
        // test.
        editor->setChoiceHandler([this](const LabelQuestion &q) {
            questions.push_back(q);
            return answer;
        });
        editor->show();
    }
    QTableWidget *grid() { return editor->PeakTableGrid; }
    QString cell(int row, int column)
    {
        // A line just added through "Add line" may have no item in a cell; such a cell reads as an
        // empty string.
        return grid()->item(row, column) ? grid()->item(row, column)->text() : QString();
    }
    void setCell(int row, int column, const QString &text)
    {
        // The item is created on demand, since new lines can lack items.
        if (!grid()->item(row, column))
            grid()->setItem(row, column, new QTableWidgetItem);
        grid()->item(row, column)->setText(text);
    }
    void setTable(const std::vector<std::vector<const char *>> &rows)
    {
        // The grid is emptied, then each line is added through the editor's own button so column 0
        // gets its line number; label, mass and the two limits go into columns 1 to 4.
        grid()->setRowCount(0);
        for (const auto &r : rows) {
            editor->AddLineButtonClick();
            for (int c = 0; c < 4; ++c)
                setCell(grid()->rowCount() - 1, c + 1, QString::fromUtf8(r[size_t(c)]));
        }
    }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < grid()->rowCount(); ++r)
            out << cell(r, c);
        return out;
    }
    int filePeakCount()
    {
        // Library handles are closed so that the descriptor is read again from the file on disk
        // rather than from an open handle.
        VmCloseAll();
        TH5Descriptor d{};
        EXPECT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        return d.NbrPeaks;
    }
};

} // namespace

TEST(SingleChoiceDialog, AnswersWithTheChosenIndexAndOnlyThroughOK)
{
    TSingleChoiceDialogForm dialog(QStringLiteral("Adjust label for mass 46.04186 ?"),
                                   QStringLiteral("Choose whether the peak label should be adjusted to the\n"
                                                  "molecular formula entered or leave the label unchanged."),
                                   {QStringLiteral("keep current label: \"x\""),
                                    QStringLiteral("set label to formula entered: \"C2H6O\"")});
    ASSERT_EQ(dialog.ChoiceButtons.size(), 2);
    // The first choice is selected from the start.
    EXPECT_TRUE(dialog.ChoiceButtons[0]->isChecked());
    // Every choice is shown whole, one below the other, above the button.
    for (QRadioButton *b : dialog.ChoiceButtons) {
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_LT(b->geometry().bottom(), dialog.OKButton->geometry().top());
    }
    EXPECT_LE(dialog.ChoiceButtons[0]->geometry().bottom(), dialog.ChoiceButtons[1]->geometry().top());
    QTimer::singleShot(0, &dialog, [&] {
        // Without a choice confirmed by OK, a reject leaves the dialog open.
        dialog.reject(); // Escape: no answer is not an answer
        EXPECT_TRUE(dialog.isVisible());
        dialog.ChoiceButtons[1]->click();
        dialog.OKButton->click();
    });
    // Choosing the second entry and pressing OK ends exec() with 101.
    EXPECT_EQ(dialog.exec(), 101);
}

TEST_F(PeakTableEditorTest, MenuItemOpensTheEditorOnTheOpenFile)
{
    registerPeakTableEditor(*form);
    QAction *action = form->EditPeakTable;
    // The item is disabled while no file is open.
    EXPECT_FALSE(action->isEnabled());
    source->LoadHdfFile(path);
    ASSERT_TRUE(action->isEnabled());

    QString title;
    QStringList labels, masses;
    // trigger() below runs the editor modally and blocks; the zero timer fires inside that modal
    // loop, reads the dialog and closes it.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TPeakTableForm *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        for (int r = 0; r < dialog->PeakTableGrid->rowCount(); ++r) {
            labels << dialog->PeakTableGrid->item(r, 1)->text();
            masses << dialog->PeakTableGrid->item(r, 2)->text();
        }
        EXPECT_EQ(dialog->ApplyButton->toolTip(),
                  QStringLiteral("Saves the current table and resolution parameters "
                                 "to the HDF5 file and (re)creates peak dataset "));
        dialog->CloseButton->click();
    });
    action->trigger();
    EXPECT_EQ(title, QStringLiteral("Velmar HDF5 mass table editor"));
    EXPECT_EQ(labels, (QStringList{"P0", "P1", "P2"}));
    // The known file's three peaks, at masses 16, 25 and 36.
    EXPECT_EQ(masses, (QStringList{num("16.00000"), num("25.00000"), num("36.00000")}));

    source->CloseHdfExecute();
    // Closing the file disables the item again.
    EXPECT_FALSE(action->isEnabled());
}

TEST_F(PeakTableEditorTest, LinesBordersAndSorting)
{
    open();
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3"}));
    grid()->setCurrentCell(1, 1);
    editor->DeleteLineButtonClick();
    EXPECT_EQ(column(1), (QStringList{"P0", "P2"}));
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));
    editor->DeleteLineButtonClick();
    // With a single line left, deleting does nothing.
    editor->DeleteLineButtonClick(); // the last line stays
    EXPECT_EQ(grid()->rowCount(), 1);
    editor->AddLineButtonClick();
    // A new line is numbered after the existing one and starts with no mass.
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));
    EXPECT_EQ(cell(1, 2), QString());

    // R = 1000 at mass 100: a step model (dm = 0) at m0 = 0.
    setTable({{"a", "100", "1", "2"}, {"b", "30", "1", "2"}, {"c", "25", "3", "4"}});
    editor->R0Edit->setText(QStringLiteral("1000"));
    editor->m0Edit->setText(QStringLiteral("0"));
    editor->dmEdit->setText(QStringLiteral("0"));
    // Editing R0 writes the global resolving power at once, without Apply.
    EXPECT_EQ(V.MassCalibR0, 1000.0f);
    editor->CalcTimesButtonClick();
    // With dm = 0 the resolving power is 1000 at every mass, and the limits are m·(1 ∓ 1/1000):
    // 100 gives 99.9 and 100.1, and 25 gives 24.975 and 25.025.
    EXPECT_EQ(column(3), (QStringList{num("99.90000"), num("29.97000"), num("24.97500")}));
    EXPECT_EQ(column(4), (QStringList{num("100.10000"), num("30.03000"), num("25.02500")}));
    EXPECT_TRUE(messages.empty());

    // No resolving power (R0 = 0): the limits stay, and the user hears why.
    editor->R0Edit->setText(QStringLiteral("0"));
    setCell(0, 3, QStringLiteral("1"));
    editor->CalcTimesButtonClick();
    // The hand-set low limit 1 is not overwritten.
    EXPECT_EQ(cell(0, 3), QStringLiteral("1"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("3 lines keep their limits"), std::string::npos) << messages[0];

    // A resolution edit that is not a number leaves the stored value alone.
    messages.clear();
    editor->R0Edit->setText(QStringLiteral("12x"));
    // The global still holds 0 from the step before.
    EXPECT_EQ(V.MassCalibR0, 0.0f);
    EXPECT_EQ(messages, (std::vector<std::string>{"'12x' is not a valid floating point value"}));

    // A mass that is not a number stops "Calc. borders" before any line changes.
    messages.clear();
    editor->R0Edit->setText(QStringLiteral("1000"));
    setCell(2, 2, QStringLiteral("abc"));
    editor->CalcTimesButtonClick();
    // Even the valid first line keeps its limit, so nothing changes unless every mass parses.
    EXPECT_EQ(cell(0, 3), QStringLiteral("1"));
    EXPECT_EQ(messages, (std::vector<std::string>{"'abc' is not a valid floating point value"}));

    setCell(2, 2, QStringLiteral("25"));
    // Lines are sorted by ascending mass; labels move with their lines, while column 0 is numbered
    // again from 1.
    editor->SortTableButtonClick();
    EXPECT_EQ(column(1), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(column(2), (QStringList{num("25.00000"), num("30.00000"), num("100.00000")}));
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3"}));
}

TEST_F(PeakTableEditorTest, PeakDataOptions)
{
    open();
    QCheckBox *custom = editor->CustomChunkingCheckBox;
    QCheckBox *boxes[] = {editor->CustomChunkPeakCheckBox, editor->CustomChunkSegCheckBox,
                          editor->CustomChunkBufCheckBox, editor->CustomChunkWriteCheckBox};
    // The label shows the level, and setting 12 shows "CL: 9".
    EXPECT_EQ(editor->CompressionLabel->text(), QStringLiteral("CL: 4"));
    editor->CompressionUpDown->setValue(12);
    EXPECT_EQ(editor->CompressionLabel->text(), QStringLiteral("CL: 9"));
    for (QCheckBox *b : boxes)
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(editor->CustomChunkLabel->isEnabled());
    custom->click();
    for (QCheckBox *b : boxes) {
        EXPECT_TRUE(b->isEnabled());
        // Every box is flipped, so that the checks after switching off show the defaults being
        // restored.
        b->setChecked(!b->isChecked());
    }
    custom->click(); // off again: disabled and back to peaks and segments
    const bool defaults[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(boxes[i]->isEnabled());
        EXPECT_EQ(boxes[i]->isChecked(), defaults[i]) << i;
    }
}

TEST_F(PeakTableEditorTest, FormulaInTheMassColumn)
{
    open();
    setTable({{"ethanol", "C2H6O", "0", "0"}, {"water", "18", "17", "19"}, {"bad", "xyz", "0", "0"}});
    // Choice 1 is "set label to formula entered".
    answer = 1; // set the label to the formula
    grid()->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter on the grid itself goes through every mass cell: a formula is replaced by its mass and
    // raises a label question, a plain number such as 18 is kept, and text that is neither is
    // reported.
    QApplication::sendEvent(grid(), &enter);
    double mass = 0;
    ASSERT_EQ(VmGetMoleculeMass("C2H6O", &mass), VM_SUCCESS);
    const QString massText =
        QString::fromStdString(cellText(mass, QLocale().decimalPoint().at(0).toLatin1()));
    EXPECT_EQ(cell(0, 2), massText);
    EXPECT_EQ(cell(0, 1), QStringLiteral("C2H6O"));
    ASSERT_EQ(questions.size(), 1u);
    // The caption carries the mass exactly as it is written into the cell.
    EXPECT_EQ(questions[0].Caption, "Adjust label for mass " + massText.toStdString() + " ?");
    EXPECT_EQ(questions[0].Choices[0], "keep current label: \"ethanol\"");
    EXPECT_EQ(messages, (std::vector<std::string>{"xyz is not a valid mass or chemical formula"}));

    // Enter inside a cell editor: the typed formula is committed first, the label kept.
    answer = 0;
    messages.clear();
    // The invalid "xyz" is cleared so that the next Enter reports nothing for it.
    setCell(2, 2, QStringLiteral("0"));
    grid()->setCurrentCell(1, 2);
    grid()->editItem(grid()->item(1, 2));
    auto *edit = grid()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("H2O"));
    QKeyEvent inEditor(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &inEditor);
    // Pending events are processed, so the editor's commit and the formula lookup have run before
    // the cells are read.
    QApplication::processEvents();
    ASSERT_EQ(VmGetMoleculeMass("H2O", &mass), VM_SUCCESS);
    EXPECT_EQ(cell(1, 2).toStdString(), cellText(mass, QLocale().decimalPoint().at(0).toLatin1()));
    // Answer 0 keeps the current label.
    EXPECT_EQ(cell(1, 1), QStringLiteral("water"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PeakTableEditorTest, IsotopeClusters)
{
    open();
    // A resolving power of 4000 at every mass (m0 = 0 and dm = 0), used for the cluster limits
    // below.
    V.MassCalibR0 = 4000;
    V.MassCalibM0 = 0;
    V.MassCalibDm = 0;
    // The button stays disabled until a formula gives an isotope pattern.
    EXPECT_FALSE(editor->AddIsoClusterButton->isEnabled());
    editor->FormulaEdit->setText(QStringLiteral("CO2"));
    const int n = editor->isotopeCount();
    ASSERT_GT(n, 1);
    EXPECT_EQ(editor->FormulaLabel->text(), QStringLiteral("%1 isotopes").arg(n));
    EXPECT_TRUE(editor->AddIsoClusterButton->isEnabled());
    // The number of isotopes above the threshold, compared below with the lines actually added.
    const QString passing = editor->ThresholdLabel->text();

    // Not a number: nothing passes. An invalid formula leaves the last pattern in place.
    editor->ThresholdEdit->setText(QStringLiteral("abc"));
    EXPECT_EQ(editor->ThresholdLabel->text(), QStringLiteral("(0 isotopes)"));
    EXPECT_FALSE(editor->AddIsoClusterButton->isEnabled());
    editor->ThresholdEdit->setText(QStringLiteral("0.01"));
    editor->FormulaEdit->setText(QStringLiteral("Xq"));
    EXPECT_EQ(editor->FormulaLabel->text(), QStringLiteral("invalid molecular formula"));
    // An invalid formula keeps the last valid pattern, so the count and the threshold label stay
    // as they were.
    EXPECT_EQ(editor->ThresholdLabel->text(), passing);
    EXPECT_EQ(editor->isotopeCount(), n);

    // Added after the existing lines, by mass, with borders from the model.
    editor->FormulaEdit->setText(QStringLiteral("CO2"));
    editor->AddIsoClusterButtonClick();
    // The cluster is appended after the known file's three lines.
    const int added = grid()->rowCount() - 3;
    EXPECT_EQ(QStringLiteral("(%1 isotopes)").arg(added), passing);
    ASSERT_GE(added, 2);
    // The label is the nominal mass, the formula and the relative abundance, with the most
    // abundant isotope at 100.0%.
    EXPECT_TRUE(cell(3, 1).startsWith(QStringLiteral("44-CO2 (100.0%)"))) << cell(3, 1).toStdString();
    EXPECT_TRUE(cell(4, 1).startsWith(QStringLiteral("45-CO2 ("))) << cell(4, 1).toStdString();
    const double m = cellNumber(cell(3, 2).toStdString()).value();
    // The low limit is m·(1 - 1/4000), about 0.011 u below the mass of CO2 (about 44).
    EXPECT_NEAR(cellNumber(cell(3, 3).toStdString()).value(), m * (1 - 1 / 4000.0), 1e-4);

    // A protein: the pattern is merged as this instrument sees it, not resolved into its
    // isotopic fine structure (thousands of peaks 1e-5 u apart).
    editor->FormulaEdit->setText(QStringLiteral("C254H377N65O75S6"));
    EXPECT_GT(editor->isotopeCount(), 5);
    // The pattern has more than 5 peaks but fewer than 100, so it is merged rather than split into
    // fine structure.
    EXPECT_LT(editor->isotopeCount(), 100);

    // Without resolving power the borders are 0, not infinite.
    V.MassCalibR0 = 0;
    editor->FormulaEdit->setText(QStringLiteral("H2O"));
    const int before = grid()->rowCount();
    editor->AddIsoClusterButtonClick();
    ASSERT_GT(grid()->rowCount(), before);
    // With R0 = 0 the cluster lines get limits of 0.
    EXPECT_EQ(cell(before, 3), num("0.00000"));
    EXPECT_EQ(cell(before, 4), num("0.00000"));
}

TEST_F(PeakTableEditorTest, MassTableFiles)
{
    open();
    setTable({{"Li 7", "7", "6.9", "7.1"}, {"", "18.0106", "17.99", "18.03"}});
    const std::string file = dir.file("table.txt");
    editor->saveTableTo(file);
    const std::string written = "2\r\nLi_7\t7\t6.90000009536743\t7.09999990463257\r\n"
                                "noLabel\t18.0105991363525\t17.9899997711182\t18.0300006866455\r\n";
    EXPECT_EQ(slurp(file), written);
    EXPECT_TRUE(messages.empty());

    editor->AddLineButtonClick();
    // Loading replaces the whole grid, including the empty line just added, and turns underscores
    // back into spaces.
    editor->loadTableFrom(file);
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));
    EXPECT_EQ(column(1), (QStringList{"Li 7", ""}));
    EXPECT_EQ(column(2), (QStringList{num("7.00000"), num("18.01060")}));
    EXPECT_EQ(column(4), (QStringList{num("7.10000"), num("18.03000")}));

    // A bad cell: the old file stays whole. A bad file: the grid stays as it was.
    setCell(1, 3, QStringLiteral("x"));
    editor->saveTableTo(file);
    EXPECT_EQ(slurp(file), written);
    EXPECT_EQ(messages, (std::vector<std::string>{"'x' is not a valid floating point value"}));
    messages.clear();
    const std::string bad = dir.file("bad.txt");
    // The file announces 3 lines, but the second has only three fields.
    std::ofstream(bad, std::ios::binary) << "3\nA\t1\t0\t2\nB\t2\t1\n";
    editor->loadTableFrom(bad);
    EXPECT_EQ(cell(1, 3), QStringLiteral("x"));
    EXPECT_EQ(messages, (std::vector<std::string>{"The mass table announces 3 lines but holds only 2."}));
    messages.clear();
    // A table that announces zero lines is read without complaint and leaves the grid unchanged.
    std::ofstream(bad, std::ios::binary) << "0\r\n";
    editor->loadTableFrom(bad);
    EXPECT_EQ(grid()->rowCount(), 2);
    EXPECT_TRUE(messages.empty());

    setCell(1, 3, QStringLiteral("17.99"));
    // The directory does not exist, so the file cannot be created; the message starts with the
    // path and "not saved.".
    editor->saveTableTo(dir.file("missing/table.txt"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("mass table " + dir.file("missing/table.txt") + " not saved.", 0), 0u);
}

TEST_F(PeakTableEditorTest, SaveToHdf5WritesTheTableAndKeepsTheResolution)
{
    open();
    // One line to write, one empty line (deleted), one past the spectrum (left out, kept).
    setTable({{"m_25", "25", "24.5", "25.5"}, {"", "", "", ""}, {"far", "200", "199", "201"}});
    editor->R0Edit->setText(QStringLiteral("1234.5"));
    // m0 goes through num because the edit parses the locale's decimal point.
    editor->m0Edit->setText(num("12.25"));
    editor->dmEdit->setText(QStringLiteral("3"));
    // Captures debug output, so the path the save took can be checked.
    DebugCapture debug;
    editor->ApplyButtonClick();
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_TRUE(debug.contains("TPeakTableForm::CopyTableToPeaks: create peak data"));
    // The empty line is removed from the grid; "far" stays in the grid although it is not written.
    EXPECT_EQ(column(1), (QStringList{"m_25", "far"}));
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));

    // The file was loaded again: one peak, its values integrated from the spectra.
    ASSERT_EQ(form->DataFileName, path);
    ASSERT_EQ(V.PeakList.size(), 1u);
    // The grid label "m_25" is read back from the file as "m 25".
    EXPECT_STREQ(V.PeakList[0].Label, "m 25");
    for (int w = 0; w < known.writes; ++w)
        for (int b = 0; b < known.bufs; ++b)
            for (int s = 0; s < known.segments; ++s) {
                float v = -1;
                // Every write, buf and segment of the single peak is compared with the value the
                // known file gives for it.
                ASSERT_EQ(VmGetPeakData(path.c_str(), 0, 1, s, 1, b, 1, w, 1, &v), VM_SUCCESS);
                EXPECT_FLOAT_EQ(v, known.peakValue(w, b, s, 1)) << w << " " << b << " " << s;
            }
    // The resolution model is in the file and in V.
    EXPECT_EQ(V.MassCalibR0, 1234.5f);
    EXPECT_EQ(V.MassCalibM0, 12.25f);
    EXPECT_EQ(V.MassCalibDm, 3.0f);
    float r0 = 0;
    ASSERT_EQ(VmGetFloatAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration R0", &r0), VM_SUCCESS);
    EXPECT_EQ(r0, 1234.5f);

    // The HR path integrates the file's own table by fits. The progress window lets events
    // through; a close that comes in then waits for the writer.
    editor->CheckBox1->setChecked(true);
    bool triedWhileWriting = false;
    // The zero timer fires while the progress window processes events: the editor is disabled
    // then, and the close request is held back rather than closing the window.
    QTimer::singleShot(0, editor.get(), [&] {
        triedWhileWriting = !editor->isEnabled();
        editor->close();
    });
    editor->ApplyButtonClick();
    EXPECT_TRUE(triedWhileWriting);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(V.PeakList.size(), 1u);
    // The reloaded file still holds the resolving power saved before.
    EXPECT_EQ(V.MassCalibR0, 1234.5f);
}

TEST_F(PeakTableEditorTest, SaveToHdf5PassesThePeakDataOptions)
{
    open();
    setTable({{"a", "16", "15.5", "16.5"}, {"b", "25", "24.5", "25.5"}});
    // Chunks over whole writes and bufs, single segments, all peaks; no compression.
    editor->CompressionUpDown->setValue(0);
    editor->CustomChunkingCheckBox->click();
    editor->CustomChunkSegCheckBox->setChecked(false);
    editor->CustomChunkBufCheckBox->setChecked(true);
    editor->CustomChunkWriteCheckBox->setChecked(true);
    editor->ApplyButtonClick();
    ASSERT_TRUE(messages.empty()) << messages[0];
    auto [chunk, deflate] = peakDataLayout(path);
    // The sizes follow writes, bufs, segments and peaks: both writes, all bufs, one segment and
    // both table lines.
    EXPECT_EQ(chunk, (std::vector<hsize_t>{2, 3, 1, 2}));
    EXPECT_FALSE(deflate);
    // The defaults: one write per chunk, compressed at level 4.
    editor->CustomChunkingCheckBox->click();
    editor->CompressionUpDown->setValue(4);
    editor->ApplyButtonClick();
    std::tie(chunk, deflate) = peakDataLayout(path);
    // With custom chunking off, a chunk covers one write, with bufs, segments and peaks whole.
    EXPECT_EQ(chunk, (std::vector<hsize_t>{1, 3, 4, 2}));
    EXPECT_TRUE(deflate);
}

TEST_F(PeakTableEditorTest, SaveToHdf5RefusesAndReportsWithoutLosingData)
{
    open();
    V.MassCalibR0 = 0; // no resolving power: cluster lines get limits 0 and cannot be written
    editor->FormulaEdit->setText(QStringLiteral("H2O"));
    // "far" lies outside the spectrum and "x" has no mass; together with the cluster lines whose
    // limits are 0, that makes three kinds of line in the refusal message.
    setTable({{"far", "200", "199", "201"}, {"x", "", "1", "2"}});
    editor->AddIsoClusterButtonClick();
    const int lines = grid()->rowCount();
    ASSERT_GE(lines, 3);
    editor->ApplyButtonClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("1 line with an empty mass or limit"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("1 line with limits outside the spectrum"), std::string::npos) << messages[0];
    // All cluster lines (every line except "far" and "x") are counted together in one part of the
    // message.
    EXPECT_NE(messages[0].find(std::to_string(lines - 2) + " line"), std::string::npos) << messages[0];
    // Nothing was written: the viewer and the file keep the known file's three peaks.
    EXPECT_EQ(V.PeakList.size(), 3u);
    EXPECT_EQ(filePeakCount(), 3);

    // A file another writer holds: the library's reason is shown, the viewer's state and the
    // user's resolution model stay.
    messages.clear();
    setTable({{"m25", "25", "24.5", "25.5"}});
    editor->R0Edit->setText(QStringLiteral("2500"));
    VmCloseAll(); // the viewer's own read handle holds a shared lock
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A non-blocking exclusive lock stands for another writer, and the assertion stops the test if
    // the lock cannot be taken rather than waiting.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    editor->ApplyButtonClick();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    ASSERT_EQ(messages.size(), 1u);
    // The message is the prefix, the library's text for VM_BUSY and its code in parentheses.
    EXPECT_EQ(messages[0], std::string("Error creating peak dataset(s): ") + VmTranslateReturnValue(VM_BUSY) +
                               " (" + std::to_string(VM_BUSY) + ")");
    EXPECT_EQ(form->DataFileName, path);
    EXPECT_EQ(V.PeakList.size(), 3u);
    // The R0 typed into the editor is kept even though the save failed.
    EXPECT_EQ(V.MassCalibR0, 2500.0f);
    EXPECT_EQ(filePeakCount(), 3);
    // The editor is enabled again after the failed write.
    EXPECT_TRUE(editor->isEnabled());

    // Once the file is closed the editor writes nothing.
    messages.clear();
    source->CloseHdfExecute();
    editor->ApplyButtonClick();
    ASSERT_EQ(messages.size(), 1u);
    // With no file open, Apply only reports it, and the file on disk keeps its three peaks.
    EXPECT_NE(messages[0].find("no longer open"), std::string::npos);
    EXPECT_EQ(filePeakCount(), 3);
}
