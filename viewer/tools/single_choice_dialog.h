// SPDX-License-Identifier: GPL-3.0-or-later
// A small fixed-size question: a text and one radio button per choice, closed only by "OK".
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QRadioButton;

namespace corvix {

class TSingleChoiceDialogForm : public QDialog
{
    Q_OBJECT
  public:
    // exec() returns 100 + the index of the chosen entry (100 for the first).
    static constexpr int kFirstChoice = 100;

    TSingleChoiceDialogForm(const QString &caption, const QString &text, const QStringList &choices,
                            QWidget *parent = nullptr);

    int chosenIndex() const { return m_chosen; }

    QLabel *TextLabel = nullptr;
    QList<QRadioButton *> ChoiceButtons;
    QPushButton *OKButton = nullptr;

  public slots:
    // Without a close box the question has no "no answer": Escape and the window manager's close
    // do nothing.
    void reject() override {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    int m_chosen = 0;
};

} // namespace corvix
