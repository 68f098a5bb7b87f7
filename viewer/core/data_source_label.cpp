// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_source_label.h"

#include <QMouseEvent>

namespace corvix {

void DataSourceLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Passes the modifiers held during the double-click to the listeners, then accepts the event.
    emit doubleClicked(event->modifiers());
    event->accept();
}

} // namespace corvix
