// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_entry_dialog.h"

#include "acquisition.h"
#include "datafile.h"
#include "log_entry_rules.h"
#include "named_widgets.h"
#include "number_format.h"
#include "time_texts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace corvix {

namespace {

// Turns the locale's decimal point and group separator into the separator pair fixedP expects, so
// the relative time reads in the user's notation.
NumberSeparators separators(const QLocale &locale)
{
    return {locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()};
}

} // namespace

TAddLogEntryForm::TAddLogEntryForm(LogEntryTarget target, Added added, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_target(std::move(target)), m_added(std::move(added))
{
    setObjectName(QStringLiteral("AddLogEntryForm"));
    setWindowTitle(QStringLiteral("Add log entry"));

    const QLocale locale;
    // Taken once when the dialog opens: an entry without a custom time gets this stamp, not the
    // moment Add is pressed, and both labels show this same instant.
    m_start = fileTimeOf(QDateTime::currentDateTimeUtc());
    TimeLabel = namedLabel(this, "TimeLabel",
                           localDateTimeText(fileTimeToUtc(uint64_t(m_start)).toLocalTime(), locale));
    RelativeTimeLabel =
        namedLabel(this, "RelativeTimeLabel",
                   QString::fromStdString(
                       fixedP(secondsSince(m_start, m_target.TimeZero), 8, 2, separators(locale)) + " s"));
    CustomTimeEdit = new QLineEdit(this);
    CustomTimeEdit->setObjectName(QStringLiteral("CustomTimeEdit"));
    LogTextEdit = new QLineEdit(this);
    LogTextEdit->setObjectName(QStringLiteral("LogTextEdit"));
    // logEntryText still cuts the stored text to kLogTextBytes bytes, so multi-byte characters or
    // the appended " (added …)" can shorten what is kept.
    LogTextEdit->setMaxLength(255);
    LogTextEdit->setMinimumWidth(360);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Time:"), TimeLabel);
    form->addRow(QStringLiteral("DAQ time:"), RelativeTimeLabel);
    form->addRow(QStringLiteral("custom time"), CustomTimeEdit);
    form->addRow(QStringLiteral("Text (max. 255 characters)"), LogTextEdit);

    CancelButton = namedButton(this, "CancelButton", QStringLiteral("Cancel"));
    AddButton = namedButton(this, "AddButton", QStringLiteral("Add log entry"));
    // With Add as default and Cancel not auto-default, Enter in either edit adds the entry and
    // never cancels.
    AddButton->setDefault(true);
    AddButton->setAutoDefault(true);
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);
    connect(AddButton, &QPushButton::clicked, this, &TAddLogEntryForm::AddButtonClick);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(AddButton);

    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(buttons);
    // Must follow building the layouts, since the size hint comes from them.
    setFixedSize(sizeHint());
    LogTextEdit->setFocus();
}

void TAddLogEntryForm::AddButtonClick()
{
    const QString custom = CustomTimeEdit->text();
    // A custom time that customTimeStamp rejects keeps m_start; for example, with t0 = TimeZero
    // and "1,5" under a comma locale, the stamp is t0 + 15,000,000.
    int64_t stamp = m_start;
    if (!custom.isEmpty())
        if (const auto t = customTimeStamp(custom.toStdString(), m_target.TimeZero, QLocale()))
            stamp = *t;
    // The " (added …)" suffix is appended whenever the custom field is not empty, using the local
    // time shown in TimeLabel.
    const std::string text =
        logEntryText(LogTextEdit->text().toStdString(), !custom.isEmpty(), TimeLabel->text().toStdString());

    if (m_target.Acquisition) {
        // On failure the dialog stays open: the button shows "Failed", then "Try again" after 500
        // ms, and pressing it stores again.
        if (VmAddLogEntry(text.c_str(), stamp) != VM_SUCCESS) {
            AddButton->setText(QStringLiteral("Failed"));
            QTimer::singleShot(500, this, [this] { AddButton->setText(QStringLiteral("Try again")); });
            return;
        }
    } else if (VmH5AddLogEntry(m_target.Path.c_str(), text.c_str(), stamp) != VM_SUCCESS) {
        // A failed write to the file leaves the dialog open with its texts, so the user can retry.
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Error adding log entry."));
        return;
    }
    // Stored once: a second press while the dialog closes adds nothing.
    AddButton->setText(QStringLiteral("Log entry added"));
    AddButton->setEnabled(false);
    // Called only after the entry was stored, with the stamp and the text exactly as stored.
    if (m_added)
        m_added(stamp, text);
    // The short delay keeps "Log entry added" visible before the dialog closes.
    QTimer::singleShot(200, this, &QDialog::close);
}

TLogDisplayFrm::TLogDisplayFrm(const QString &text, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("LogDisplayFrm"));
    setWindowTitle(QStringLiteral("Acquisition Log"));
    LogMemo = new QPlainTextEdit(this);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setReadOnly(true);
    // Without wrapping, each entry stays on one line and long texts scroll sideways.
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setPlainText(text);
    CloseButton = namedButton(this, "CloseButton", QStringLiteral("Close"));
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    auto *column = new QVBoxLayout(this);
    column->addWidget(LogMemo, 1);
    column->addLayout(buttons);
    resize(560, 360);
}

QString fileLogText(const std::string &path)
{
    const QLocale locale;
    QStringList lines;
    // Numbering starts at 1 because logDisplayLine adds one to the index; an unreadable or empty
    // log gives an empty text.
    int i = 0;
    for (const StoredLogEntry &e : readFileLog(path))
        lines << logDisplayLine(i++, e.Stamp, QString::fromStdString(e.Text), locale);
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvix
