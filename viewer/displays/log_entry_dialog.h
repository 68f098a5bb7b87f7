// SPDX-License-Identifier: GPL-3.0-or-later
// The add-log-entry dialog and the log display of a data file.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvix {

// Where an entry goes, fixed when the dialog opens: an acquisition that starts while a dialog for
// the open file is up does not take over its entry.
struct LogEntryTarget
{
    bool Acquisition = false; // the running acquisition; else the data file Path
    std::string Path;
    int64_t TimeZero = 0; // start of the acquisition the entry belongs to
};

class TAddLogEntryForm : public QDialog
{
    Q_OBJECT

  public:
    // added: told about an entry that was stored (stamp, text as stored).
    using Added = std::function<void(int64_t stamp, const std::string &text)>;
    TAddLogEntryForm(LogEntryTarget target, Added added, QWidget *parent = nullptr);

    const LogEntryTarget &target() const { return m_target; }
    int64_t startStamp() const { return m_start; }

    QLabel *TimeLabel = nullptr;
    QLabel *RelativeTimeLabel = nullptr;
    QLineEdit *CustomTimeEdit = nullptr;
    QLineEdit *LogTextEdit = nullptr;
    QPushButton *CancelButton = nullptr;
    QPushButton *AddButton = nullptr;

  private:
    void AddButtonClick();

    LogEntryTarget m_target;
    Added m_added;
    int64_t m_start = 0;
};

class TLogDisplayFrm : public QDialog
{
    Q_OBJECT

  public:
    TLogDisplayFrm(const QString &text, QWidget *parent = nullptr);

    QPlainTextEdit *LogMemo = nullptr;
    QPushButton *CloseButton = nullptr;
};

// The log display's text for the data file: one line per stored entry.
QString fileLogText(const std::string &path);

} // namespace corvix
