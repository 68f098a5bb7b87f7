// SPDX-License-Identifier: GPL-3.0-or-later
// An up-down control beside an edit: two arrow buttons that step a position inside a range and
// write it into the edit, whose change handler then does the work.
#pragma once

#include "up_down_state.h"

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvix {

class UpDownButtons : public QWidget
{
    Q_OBJECT
  public:
    UpDownButtons(QLineEdit *associate, bool wrap, QWidget *parent = nullptr);

    int position() const { return m_state.position(); }
    int minimum() const { return m_state.minimum(); }
    int maximum() const { return m_state.maximum(); }
    void setRange(int minimum, int maximum);
    // Moves the position and shows it in the edit (which fires the edit's change handler when the
    // text differs).
    void setPosition(int position);
    // One click on the up (direction > 0) or down arrow.
    void stepBy(int direction);

  signals:
    // A click moved the position; the edit does not show it yet.
    void stepping(int direction, bool wrapped);
    // After a click moved the position and the edit shows it.
    void stepped(int direction, bool wrapped);

  private:
    UpDownState m_state;
    QLineEdit *m_associate;
    QToolButton *m_up;
    QToolButton *m_down;

    void showPosition();
};

} // namespace corvix
