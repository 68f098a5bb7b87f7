// SPDX-License-Identifier: GPL-3.0-or-later
#include "up_down_buttons.h"

#include "selection_logic.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvix {

// The arrows are child widgets of this control; the edit is only pointed to and must outlive it.
UpDownButtons::UpDownButtons(QLineEdit *associate, bool wrap, QWidget *parent)
    : QWidget(parent), m_associate(associate), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    m_state.setWrap(wrap);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Auto-repeat turns a held arrow into repeated clicks, each one stepBy; NoFocus leaves the
    // keyboard focus in the edit.
    for (QToolButton *b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    m_up->setObjectName(QStringLiteral("Up"));
    m_down->setObjectName(QStringLiteral("Down"));
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDownButtons::setRange(int minimum, int maximum)
{
    // The state clamps the position, but the edit is not rewritten here; the next setPosition or
    // step shows it.
    m_state.setRange(minimum, maximum);
}

void UpDownButtons::setPosition(int position)
{
    m_state.setPosition(position);
    showPosition();
}

void UpDownButtons::stepBy(int direction)
{
    // The user may have typed into the edit since the last step: continue from what it shows.
    if (auto typed = parseSelectionText(m_associate->text().toStdString()))
        m_state.setPosition(*typed);
    // Handlers of stepping still see the old edit text; showPosition then fires the edit's
    // handler, and stepped follows.
    const bool wrapped = m_state.step(direction);
    emit stepping(direction, wrapped);
    showPosition();
    emit stepped(direction, wrapped);
}

void UpDownButtons::showPosition()
{
    const QString text = QString::number(m_state.position());
    // Unchanged text is not set again.
    if (m_associate->text() != text)
        m_associate->setText(text);
}

} // namespace corvix
