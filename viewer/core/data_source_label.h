// SPDX-License-Identifier: GPL-3.0-or-later
// The label that shows where the data come from; a double-click copies its text.
#pragma once

#include <QLabel>

namespace corvix {

class DataSourceLabel : public QLabel
{
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void doubleClicked(Qt::KeyboardModifiers modifiers);

  protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

} // namespace corvix
