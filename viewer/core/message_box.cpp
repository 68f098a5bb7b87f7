// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_box.h"

#include <QMessageBox>

namespace corvix {

void showMessageBox(QWidget *parent, MessageKind kind, const QString &text, const QString &title)
{
    // An empty title falls back to the program's name.
    const QString caption = title.isEmpty() ? QStringLiteral("Corvix Viewer") : title;
    // Each kind maps to the QMessageBox call with its icon; the call blocks until the box is
    // closed.
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(parent, caption, text);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(parent, caption, text);
        break;
    case MessageKind::Critical:
        QMessageBox::critical(parent, caption, text);
        break;
    }
}

} // namespace corvix
