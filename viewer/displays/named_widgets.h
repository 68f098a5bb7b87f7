// SPDX-License-Identifier: GPL-3.0-or-later
// Controls created with the object names the windows and their tests find them by.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <cstdint>

namespace corvix {

inline QColor rgb(uint32_t c)
{
    return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF));
}

inline QPushButton *namedButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

inline QLabel *namedLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A check box with a UTF-8 caption, its text drawn in colour (a CSS colour name) when given.
inline QCheckBox *namedBox(QWidget *parent, const char *name, const char *caption,
                           const char *colour = nullptr)
{
    auto *b = new QCheckBox(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    if (colour != nullptr)
        b->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(QLatin1String(colour)));
    return b;
}

} // namespace corvix
