// SPDX-License-Identifier: GPL-3.0-or-later
#include "single_choice_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace corvix {

// The layout is computed by hand: the text at (10, 15), the choices below it and OK centred under
// them, then a fixed size. The flags ask for a title bar without a close button.
TSingleChoiceDialogForm::TSingleChoiceDialogForm(const QString &caption, const QString &text,
                                                 const QStringList &choices, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("SingleChoiceDialogForm"));
    setWindowTitle(caption);
    TextLabel = new QLabel(text, this);
    TextLabel->setObjectName(QStringLiteral("TextLabel"));
    TextLabel->adjustSize();
    TextLabel->move(10, 15);

    // Width is the widest of the text and of each button plus 18 pixels.
    int width = TextLabel->width();
    for (const QString &choice : choices) {
        auto *b = new QRadioButton(choice, this);
        b->setObjectName(QStringLiteral("Choice%1Button").arg(ChoiceButtons.size()));
        b->adjustSize();
        width = std::max(width, b->width() + 18);
        ChoiceButtons.append(b);
    }
    // Choices 20 pixels apart, or more when the style draws taller buttons.
    int y = TextLabel->geometry().bottom() + 1 + 20;
    // With no choices the OK button still sits 20 pixels below this point.
    int lastBottom = y;
    for (int i = 0; i < ChoiceButtons.size(); ++i) {
        QRadioButton *b = ChoiceButtons[i];
        const int step = std::max(20, b->sizeHint().height());
        b->setGeometry(10, y, width, b->sizeHint().height());
        lastBottom = b->geometry().bottom() + 1;
        y += step;
        // Only a user's click sets m_chosen; setChecked on the first button below emits no
        // clicked, and m_chosen's 0 already matches it.
        connect(b, &QRadioButton::clicked, this, [this, i] { m_chosen = i; });
    }
    if (!ChoiceButtons.isEmpty())
        ChoiceButtons.first()->setChecked(true);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->adjustSize();
    const int clientWidth = width + 20;
    // clientWidth adds a 10-pixel margin on each side; OK is centred in it.
    OKButton->move((clientWidth - OKButton->width()) / 2, lastBottom + 20);
    // exec() returns 100 plus the index, e.g. 101 for the second choice.
    connect(OKButton, &QPushButton::clicked, this, [this] { done(kFirstChoice + m_chosen); });
    // The height ends 10 pixels below the OK button.
    setFixedSize(clientWidth, OKButton->geometry().bottom() + 1 + 10);
}

void TSingleChoiceDialogForm::closeEvent(QCloseEvent *event)
{
    // Ignoring every close request leaves OK as the only way out.
    event->ignore();
}

} // namespace corvix
