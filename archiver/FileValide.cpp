/*
 * A modal dialog lets the user give a file a name short enough for an archive entry, or leave the
 * file out. AskValidFileName fills the edit with the file's current name and runs EditFileChange
 * once, so the byte count and the Renommer button match it, then shows the dialog. On acceptance
 * it checks the typed name again and renames the file inside its own folder with ShellRenameFile.
 * An empty result stands for every way the file ends up left out: Ignorer, a blank or unacceptable
 * name, or a failed rename.
 */
#include "archiver/FileValide.h"

#include "engine/UtilFile.h"
#include "platform/FileSys.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace {

// Nothing left once leading and trailing blanks and control characters are removed.
bool isBlank(const std::string& bytes) {
    // Each byte at or below 0x20 counts as blank, so an empty string is blank too, since all_of
    // holds on an empty range; bytes of 0x80 and above count as text because of the cast to
    // unsigned char.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

} // namespace

TFormFileValide::TFormFileValide(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormFileValide"));
    setWindowTitle(QStringLiteral("Nom de fichier invalide"));
    setFixedSize(475, 106);

    LabelName = new QLabel(QStringLiteral("Nom du fichier"), this);
    LabelName->setObjectName(QStringLiteral("LabelName"));
    LabelName->setGeometry(8, 6, 379, 16);

    EditFile = new QLineEdit(this);
    EditFile->setObjectName(QStringLiteral("EditFile"));
    EditFile->setGeometry(8, 24, 379, 23);
    LabelName->setBuddy(EditFile);

    Label1 = new QLabel(
        QStringLiteral(
            "Le nom de ce fichier est trop long, il ne doit pas dépasser 100 caractères. "
            "Vous pouvez renommer celui-ci ou l'ignorer auquel cas il ne sera pas "
            "ajouter à la liste."),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(8, 52, 379, 50);

    ButtonRenamme = new QPushButton(QStringLiteral("&Renommer"), this);
    ButtonRenamme->setObjectName(QStringLiteral("ButtonRenamme"));
    ButtonRenamme->setGeometry(393, 23, 76, 25);
    // Enter presses Renommer; Ignorer has auto-default off so that taking the focus does not make
    // it the Enter button.
    ButtonRenamme->setDefault(true);

    ButtonIgnore = new QPushButton(QStringLiteral("&Ignorer"), this);
    ButtonIgnore->setObjectName(QStringLiteral("ButtonIgnore"));
    ButtonIgnore->setGeometry(393, 55, 76, 25);
    ButtonIgnore->setAutoDefault(false);

    setTabOrder(EditFile, ButtonRenamme);
    setTabOrder(ButtonRenamme, ButtonIgnore);

    connect(EditFile, &QLineEdit::textChanged, this,
            platform::ui::Guarded(this, &TFormFileValide::EditFileChange));
    connect(ButtonRenamme, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonIgnore, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFormFileValide::IsAcceptableName(const std::string& nameBytes) {
    // The set is built with length 2 so that the NUL byte is really in it; the literal alone would
    // stop at its NUL and look only for "/".
    return nameBytes.size() <= MaxNameBytes && nameBytes != "." && nameBytes != ".." &&
           nameBytes.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

void TFormFileValide::EditFileChange() {
    // Counted as the archive stores the name: its bytes, blanks included.
    const std::string bytes = platform::ui::ToFileName(EditFile->text());
    // The count is of the bytes ToFileName returns, so it can exceed the number of characters
    // shown in the edit.
    LabelName->setText(QStringLiteral("Nom du fichier  ( %1 caractères )").arg(bytes.size()));
    ButtonRenamme->setEnabled(IsAcceptableName(bytes));
}

void TFormFileValide::showEvent(QShowEvent* event) {
    // Only shows the program asks for are centred; a show the window system causes keeps the
    // dialog where it is.
    if (!event->spontaneous())
        platform::ui::CenterOnScreen(this);
    QDialog::showEvent(event);
}

std::string AskValidFileName(const std::string& fullPath, QWidget* owner) {
    const std::string folder = platform::ExtractFilePath(fullPath);
    TFormFileValide form(owner);
    form.EditFile->setText(platform::ui::FromFileName(platform::ExtractFileName(fullPath)));
    // setText runs the rule only when the text changes; an empty name must get it too.
    form.EditFileChange();
    // Ignorer, Escape and the close button all end here with "".
    if (form.exec() != QDialog::Accepted)
        return {};

    // Blanks typed around the name stay part of it.
    const std::string name = platform::ui::ToFileName(form.EditFile->text());
    // Renommer is enabled only for an acceptable name, but IsAcceptableName lets blank names such
    // as "   " or "" through; both checks run here, and either one leaves the file out.
    if (isBlank(name) || !TFormFileValide::IsAcceptableName(name))
        return {};
    // The new name is joined to the old folder, so the file is renamed in place and never moved.
    const std::string target = folder + name;
    if (!ShellRenameFile(owner, fullPath, target))
        return {};
    return target;
}
