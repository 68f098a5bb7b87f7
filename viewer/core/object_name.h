// SPDX-License-Identifier: GPL-3.0-or-later
// Gives a newly made widget or object the name that its window's code and tests find it by.
#pragma once

#include <QString>

namespace corvix {

template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace corvix
