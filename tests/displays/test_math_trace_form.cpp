// SPDX-License-Identifier: GPL-3.0-or-later
// The "Math traces" dialog on the offscreen platform: its controls by object name, the insertion
// helpers, the validation at "OK", "Cancel" and "Clear all", and the outcome in the main window.
#include "../common/no_recorder.h"
#include "main_form.h"
#include "math_trace_form.h"
#include "viewer_globals.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

// Builds the dialog over definition and fit arrays that it owns, and watches what the dialog
// writes back into them.
class MathTraceFormTest : public ::testing::Test
{
  protected:
    // The dialog edits these definitions in place, so the tests read them to see what it stored.
    std::array<MathTraceDefinition, kMathTraceCount> defs{};
    double peakFit[10] = {};
    double segmentFit[5] = {};
    // Collects each text the dialog reports through its message handler, so a test can count
    // errors and read them.
    std::vector<QString> messages;
    std::unique_ptr<TMathTraceForm> dialog;

    // The peak list offers "peak 0" up to "peak n-1"; calling it again replaces the earlier dialog
    // and destroys it.
    void make(int nbrPeaks)
    {
        std::vector<std::string> items;
        for (int k = 0; k < nbrPeaks; ++k)
            items.push_back("peak " + std::to_string(k));
        dialog =
            std::make_unique<TMathTraceForm>(defs, nbrPeaks, items, MathTraceFitSources{peakFit, segmentFit});
        dialog->setMessageHandler([this](const QString &text) { messages.push_back(text); });
        dialog->show();
    }
    template <class T> T *control(const char *name)
    {
        auto *w = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Edits are numbered from 1, while the definitions are indexed from 0: edit(2) belongs to
    // defs[1].
    QLineEdit *edit(int i) { return control<QLineEdit>(("MathTrace" + std::to_string(i) + "Edit").c_str()); }
    void focus(QLineEdit *e)
    {
        // The FocusIn event is sent directly, which is enough for the dialog to take this edit as
        // the target of later insertions.
        QFocusEvent in(QEvent::FocusIn);
        QCoreApplication::sendEvent(e, &in);
    }
    // Types a text and leaves the edit, as the user does.
    void type(int i, const char *text)
    {
        edit(i)->setText(QString::fromLatin1(text));
        // setText does not emit editingFinished, and the dialog stores the text on that signal, so
        // it is emitted here.
        emit edit(i)->editingFinished();
    }
};

} // namespace

TEST_F(MathTraceFormTest, ControlsAndInsertionHelpers)
{
    make(5);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Math traces"));
    for (const char *name : {"ShowFunctionsButton", "ClearAllButton", "CancelButton", "OKButton"})
        control<QPushButton>(name);
    for (int i = 1; i <= 5; ++i)
        control<QComboBox>(("MathTrace" + std::to_string(i) + "ColorBox").c_str());
    auto *mass = control<QComboBox>("MassSelectComboBox");
    auto *functions = control<QComboBox>("FunctionSelectComboBox");
    auto *start = control<QLineEdit>("RangeStartEdit");
    auto *end = control<QLineEdit>("RangeEndEdit");
    ASSERT_EQ(mass->count(), 5);
    ASSERT_EQ(functions->count(), 4);

    // Insertions go to the edit that last had the focus and are stored at once.
    focus(edit(2));
    // setCurrentIndex would not emit activated, so the user's choice is emitted directly; item 3
    // inserts the variable p3.
    emit mass->activated(3);
    EXPECT_EQ(edit(2)->text(), QStringLiteral("p3"));
    EXPECT_EQ(defs[1].Expression, "p3");
    emit functions->activated(0);
    // The average of all five peaks lands after the existing p3, at the cursor.
    EXPECT_EQ(defs[1].Expression, "p3((p0+p1+p2+p3+p4)/5)");

    focus(edit(1));
    start->setText(QStringLiteral("1"));
    end->setText(QStringLiteral("3"));
    // Item 3 with range 1..3 inserts the sum (p1+p2+p3) into the first trace.
    emit functions->activated(3);
    EXPECT_EQ(defs[0].Expression, "(p1+p2+p3)");
    end->setText(QStringLiteral("5")); // = NbrPeaks: corrected, nothing inserted
    emit functions->activated(2);
    EXPECT_EQ(end->text(), QStringLiteral("4"));
    start->setText(QStringLiteral("4")); // start = end: corrected
    emit functions->activated(2);
    EXPECT_EQ(start->text(), QStringLiteral("0"));
    EXPECT_EQ(defs[0].Expression, "(p1+p2+p3)");
    start->setText(QStringLiteral("a"));
    emit functions->activated(2);
    ASSERT_EQ(messages.size(), 1u);
    // The start "a" is not an integer, so one message is reported and the expression stays as it
    // was.
    EXPECT_EQ(defs[0].Expression, "(p1+p2+p3)");

    // A colour is stored at once.
    auto *colour = control<QComboBox>("MathTrace3ColorBox");
    colour->setCurrentIndex(9);
    EXPECT_EQ(defs[2].Color, colour->itemData(9).value<QColor>());
}

TEST_F(MathTraceFormTest, OkValidatesCancelRestoresClearAllEmpties)
{
    // Set before the dialog is built, so it is shown on opening and is what "Cancel" must bring
    // back.
    defs[0].Expression = "p0";
    make(3);
    type(2, "2*");
    control<QPushButton>("OKButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error detected in Math trace 2:\nMessage:\t")))
        << messages[0].toStdString();
    EXPECT_TRUE(dialog->isVisible());
    // The cursor is put at the error, inside the two characters of "2*".
    EXPECT_LE(edit(2)->cursorPosition(), 2);

    // A gap is refused: the later trace would never be evaluated.
    type(2, "");
    type(3, "p1");
    control<QPushButton>("OKButton")->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], QStringLiteral("Math traces must be filled sequentially (no gaps)"));
    EXPECT_TRUE(dialog->isVisible());

    // "Cancel" brings back what was shown and closes with OK.
    control<QPushButton>("CancelButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(defs[0].Expression, "p0");
    // "p1" typed into trace 3 had already been stored, and "Cancel" takes it back.
    EXPECT_EQ(defs[2].Expression, "");
    EXPECT_EQ(edit(3)->text(), QString());

    make(3);
    // Every definition is emptied, not only those of the dialog's three peaks.
    control<QPushButton>("ClearAllButton")->click();
    for (const auto &d : defs)
        EXPECT_EQ(d.Expression, "");
    EXPECT_EQ(edit(1)->text(), QString());
}

TEST(MathTraceEditing, OkBuildsTheEvaluatorsOfTheMainWindow)
{
    V = TViewerGlobals{};
    V.NbrPeaks = 3;
    QTemporaryDir dir;
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    form.MathTraces[0].Expression = "p0+p2";
    form.MathTraces[1].Expression = "segA";

    // Queued with zero delay before editMathTraces, so it fires while that call has the dialog
    // open and presses OK inside it.
    auto pressOk = [&form] {
        auto *d = form.findChild<TMathTraceForm *>();
        ASSERT_NE(d, nullptr);
        d->findChild<QPushButton *>(QStringLiteral("OKButton"))->click();
    };
    QTimer::singleShot(0, &form, pressOk);
    editMathTraces(form);
    ASSERT_NE(form.MathTraceParsers, nullptr);
    // Two expressions are filled, so two evaluators are built.
    EXPECT_EQ(form.MathTraceParsers->traceCount(), 2);
    EXPECT_TRUE(form.MathTracesChanged);
    const double values[] = {1, 2, 4};
    double value = 0;
    std::string error;
    ASSERT_TRUE(form.MathTraceParsers->evaluate(0, values, 3, value, error)) << error;
    // With the peak values 1, 2, 4, p0+p2 gives 1 + 4 = 5.
    EXPECT_EQ(value, 5);
    form.SegmentFitResult[0] = 7;
    ASSERT_TRUE(form.MathTraceParsers->evaluate(1, values, 3, value, error)) << error;
    // segA is read from SegmentFitResult[0] when it is evaluated, so setting it after OK still
    // gives 7.
    EXPECT_EQ(value, 7);

    // No trace left: no evaluators.
    form.MathTraces[0].Expression.clear();
    form.MathTraces[1].Expression.clear();
    QTimer::singleShot(0, &form, pressOk);
    editMathTraces(form);
    // With both expressions cleared, OK leaves no evaluator object at all.
    EXPECT_EQ(form.MathTraceParsers, nullptr);
}
