// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_nist_form.h"

#include "main_form.h"
#include "nist_text.h"
#include "number_text.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace corvix {

namespace {

// Builds one caption-and-edit row of the grid. The label goes in column 0 and the edit in column
// 1, and the label is made the edit's buddy. The edit is returned so the caller can keep it.
QLineEdit *addRow(QGridLayout *grid, int row, const char *caption, const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    auto *label = new QLabel(QString::fromLatin1(caption), parent);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

TExportNistForm::TExportNistForm(TMainForm &form, QWidget *parent)
    : ExportDialog(form, QStringLiteral("NIST text format (*.msp)"), QStringLiteral("msp"), QString(), parent)
{
    setObjectName(QStringLiteral("ExportNistForm"));
    setWindowTitle(QStringLiteral("Export NIST text format"));
    auto *grid = new QGridLayout(this);
    // Rows 0 to 3 hold the four text fields, row 4 holds the append box under the edits, and row 5
    // holds the buttons across both columns.
    NameEdit = addRow(grid, 0, "Name (required):", "NameEdit", this);
    CommentEdit = addRow(grid, 1, "Comment (optional):", "CommentEdit", this);
    FormulaEdit = addRow(grid, 2, "Formula (optional):", "FormulaEdit", this);
    MwEdit = addRow(grid, 3, "MW (optional):", "MwEdit", this);
    AppendCheckBox = new QCheckBox(QStringLiteral("append"), this);
    AppendCheckBox->setObjectName(QStringLiteral("AppendCheckBox"));
    grid->addWidget(AppendCheckBox, 4, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    // Save is the default button, so Enter in any of the edits triggers it.
    SaveButton->setDefault(true);
    buttons->addWidget(CancelButton);
    buttons->addWidget(SaveButton);
    grid->addLayout(buttons, 5, 0, 1, 2);
    NameEdit->setMinimumWidth(320);

    // The suggested name records the viewer's current segment, buf and write, e.g. "seg: 2  buf: 0
    // write: 5".
    NameEdit->setText(QStringLiteral("seg: %1  buf: %2  write: %3")
                          .arg(V.CurrentSegment)
                          .arg(V.CurrentBuf)
                          .arg(V.CurrentWrite));
    // Cancel goes through ExportDialog::reject, so during an export it only asks the export to
    // stop.
    connect(CancelButton, &QPushButton::clicked, this, &TExportNistForm::reject);
    connect(SaveButton, &QPushButton::clicked, this, &TExportNistForm::SaveButtonClick);
}

void TExportNistForm::SaveButtonClick()
{
    // A second click while the export loop processes events must not start another export.
    if (running())
        return;
    // This is set before the file dialog opens, so choosing an existing file to append to does not
    // bring up the replace question.
    m_appendTarget = AppendCheckBox->isChecked();
    const QString file = ChooseFile ? ChooseFile(QString()) : QString();
    // An empty path means the file dialog was cancelled. The dialog then closes as accepted,
    // without writing anything.
    if (file.isEmpty()) {
        accept();
        return;
    }
    // The record copies the sticks as they stand now.
    NistText record(m_form.Cache.StickX, m_form.Cache.StickY, NameEdit->text().toLatin1().toStdString());
    if (!CommentEdit->text().isEmpty())
        record.setComment(CommentEdit->text().toLatin1().toStdString());
    if (!FormulaEdit->text().isEmpty())
        record.setFormula(FormulaEdit->text().toLatin1().toStdString());
    // MW is set only when the field parses as a number; empty or unreadable text leaves it out of
    // the record.
    if (const auto mw = parseDouble(MwEdit->text().toStdString()))
        record.setMolecularWeight(*mw);
    const std::string path = QFile::encodeName(file).toStdString();
    const bool append = AppendCheckBox->isChecked();
    // With the Replace policy an existing file is replaced, or with append extended, only once the
    // record has been written completely.
    const ExportOutcome outcome =
        runWithProgress(SaveButton, ReplacePolicy::Replace,
                        [&](ExportSession &session) { record.write(session, path, append); });
    // On a failure the message was shown; the dialog stays so that another file can be chosen.
    if (outcome.kind == ExportOutcome::Done)
        accept();
}

} // namespace corvix
