// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message boxes: always a window title and the icon of their kind.
#pragma once

#include "message_kind.h"

#include <QString>

class QWidget;

namespace corvix {

// Modal; the title is "Corvix Viewer" unless a window's own caption is given.
void showMessageBox(QWidget *parent, MessageKind kind, const QString &text, const QString &title = QString());

} // namespace corvix
