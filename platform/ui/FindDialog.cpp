/*
 * Builds a modeless find dialog on a grid: the label, edit and find button on the first row, the
 * check boxes down the left, the direction box over two rows and cancel under find. The find
 * button is enabled only while the edit holds text. Each press runs OnFind through ConnectGuarded,
 * so what it throws ends in the error box. The accessors read the controls as they stand, and
 * Execute shows the dialog without blocking.
 */
#include "platform/ui/FindDialog.h"

#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace platform::ui {

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindDialog1"));
    SetDialogBorder(*this, DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Rechercher"));
    setModal(false);

    auto* label = new QLabel(QStringLiteral("&Rechercher :"), this);
    EditFind = platform::ui::Make<QLineEdit>(this, "EditFind");
    label->setBuddy(EditFind);
    CheckWholeWord = platform::ui::Make<QCheckBox>(this, "CheckWholeWord",
                                                   QStringLiteral("Mot &entier seulement"));
    CheckMatchCase = platform::ui::Make<QCheckBox>(this, "CheckMatchCase",
                                                   QStringLiteral("Respecter la &casse"));
    auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
    RadioUp = new QRadioButton(QStringLiteral("&Haut"), direction);
    RadioDown = new QRadioButton(QStringLiteral("&Bas"), direction);
    // Down is the starting direction; this class reads neither radio, so callers query them
    // directly.
    RadioDown->setChecked(true);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(RadioUp);
    directionLayout->addWidget(RadioDown);
    ButtonFind = MakeButton(this, "ButtonFind", QStringLiteral("&Suivant"), EnterKey::Presses);
    // Cancel takes Enter only while it has the focus, so Enter elsewhere presses Find.
    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("Annuler"), EnterKey::WithFocus);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(EditFind, 0, 1, 1, 2);
    grid->addWidget(ButtonFind, 0, 3);
    grid->addWidget(CheckWholeWord, 1, 0, 1, 2);
    grid->addWidget(direction, 1, 2, 2, 1);
    grid->addWidget(ButtonCancel, 1, 3);
    grid->addWidget(CheckMatchCase, 2, 0, 1, 2);

    // textChanged fires only on a change, so the empty edit at construction would otherwise leave
    // Find enabled.
    ButtonFind->setEnabled(false);
    connect(EditFind, &QLineEdit::textChanged, this,
            [this](const QString& text) { ButtonFind->setEnabled(!text.isEmpty()); });
    // OnFind may be empty; a press then does nothing.
    ConnectGuarded(ButtonFind, &QPushButton::clicked, this, [this] {
        if (OnFind)
            OnFind();
    });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFindDialog::FindText() const {
    return EditFind->text();
}

void TFindDialog::SetFindText(const QString& text) {
    EditFind->setText(text);
}

bool TFindDialog::MatchCase() const {
    return CheckMatchCase->isChecked();
}

bool TFindDialog::WholeWord() const {
    return CheckWholeWord->isChecked();
}

void TFindDialog::Execute() {
    show();
    raise();
    activateWindow();
    EditFind->setFocus();
    // Selecting the old text lets typing replace it at once.
    EditFind->selectAll();
}

} // namespace platform::ui
