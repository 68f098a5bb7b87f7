// SPDX-License-Identifier: GPL-3.0-or-later
#include "keep_data_dialog.h"

#include "viewer_globals.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvix {

// The window flags ask for a title bar without the usual close button, so the dialog is meant to
// end through Keep (result 1) or Discard (result 2); Escape still goes to QDialog's reject and
// gives 0, which is neither.
TKeepDataDialog::TKeepDataDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("KeepDataDialog"));
    setWindowTitle(QStringLiteral("How's your data lookin' ?"));
    auto *layout = new QVBoxLayout(this);
    KeepButton = new QPushButton(QStringLiteral("Looks great, I'll keep the data."), this);
    KeepButton->setObjectName(QStringLiteral("KeepButton"));
    DiscardButton = new QPushButton(QStringLiteral("No, this data is not worth its disk space."), this);
    DiscardButton->setObjectName(QStringLiteral("DiscardButton"));
    AlwaysKeepCheckBox = new QCheckBox(QStringLiteral("Don't ask me again. Always keep the data."), this);
    AlwaysKeepCheckBox->setObjectName(QStringLiteral("AlwaysKeepCheckBox"));
    // The box starts from the global setting; clicking it writes V.AlwaysKeepDataFile at once, so
    // the choice stands whichever button then closes the dialog.
    AlwaysKeepCheckBox->setChecked(V.AlwaysKeepDataFile);
    layout->addWidget(KeepButton);
    layout->addWidget(DiscardButton);
    layout->addWidget(AlwaysKeepCheckBox);
    // Enter activates Keep, so a hurried confirmation never discards data.
    KeepButton->setDefault(true);
    connect(KeepButton, &QPushButton::clicked, this, [this] { done(Keep); });
    connect(DiscardButton, &QPushButton::clicked, this, [this] { done(Discard); });
    connect(AlwaysKeepCheckBox, &QCheckBox::clicked, this, [](bool on) { V.AlwaysKeepDataFile = on; });
}

} // namespace corvix
