/*
 * Lets the user rename a file whose name is too long for an archive entry, while keeping the exact
 * bytes of every character left untouched. SetName splits the name into one byte string per UTF-16
 * unit of the shown text. Each edit runs EditFileChange, which calls NameBytes and so FollowEdit
 * to bring those byte strings in line with the new text, then updates the byte count and the
 * rename button. AskValidFileName fills the dialog, runs it modally and renames the file on disk
 * with the final bytes.
 */
#include "archiver/dialogs/FileValide.h"

#include "platform/FileSys.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

// Nothing left once leading and trailing blanks and control characters are removed.
bool isBlank(const std::string& bytes) {
    // Every byte 0x20 or below counts as blank, so the empty name and a name of only spaces both
    // qualify; bytes of multibyte UTF-8 are 0x80 or above and never do.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// The bytes of text, one entry per UTF-16 unit.
void appendUtf8Units(const QString& text, std::vector<std::string>& units) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A complete pair gives one entry with the pair's bytes and then an empty entry, so
        // m_units keeps one entry per UTF-16 unit and its indices match QString positions; a lone
        // surrogate takes the else branch.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units.push_back(platform::ui::ToBytes(text.mid(i, 2)));
            units.emplace_back();
            ++i;
        } else {
            units.push_back(platform::ui::ToBytes(QString(text[i])));
        }
    }
}

} // namespace

TFormFileValide::TFormFileValide(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormFileValide"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Nom de fichier invalide"));
    setFixedSize(475, 106);

    LabelName =
        MakeLabel(this, "LabelName", QStringLiteral("Nom du fichier"), QRect(8, 6, 379, 16));

    EditFile = platform::ui::Make<QLineEdit>(this, "EditFile");
    EditFile->setGeometry(8, 24, 379, 23);
    LabelName->setBuddy(EditFile);

    Label1 =
        MakeLabel(this, "Label1",
                  QStringLiteral(
                      "Le nom de ce fichier est trop long, il ne doit pas dépasser 100 caractères. "
                      "Vous pouvez renommer celui-ci ou l'ignorer auquel cas il ne sera pas "
                      "ajouter à la liste."),
                  QRect(8, 52, 379, 50));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ButtonRenamme = MakeButton(this, "ButtonRenamme", QStringLiteral("&Renommer"),
                               QRect(393, 23, 76, 25), EnterKey::Presses);

    ButtonIgnore = MakeButton(this, "ButtonIgnore", QStringLiteral("&Ignorer"),
                              QRect(393, 55, 76, 25), EnterKey::Skips);

    setTabOrder(EditFile, ButtonRenamme);
    setTabOrder(ButtonRenamme, ButtonIgnore);

    platform::ui::ConnectGuarded(EditFile, &QLineEdit::textChanged, this,
                                 &TFormFileValide::EditFileChange);
    connect(ButtonRenamme, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonIgnore, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFormFileValide::IsAcceptableName(const std::string& nameBytes) {
    // The string is built with an explicit length of 2 so that it holds both '/' and NUL; a plain
    // literal would end at the NUL.
    return nameBytes.size() <= MaxNameBytes && nameBytes != "." && nameBytes != ".." &&
           nameBytes.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

void TFormFileValide::SetName(const std::string& nameBytes) {
    m_shown.clear();
    m_units.clear();
    m_seen.clear();
    if (platform::ui::IsValidUtf8(nameBytes)) {
        m_shown = platform::ui::FromBytes(nameBytes);
        appendUtf8Units(m_shown, m_units);
    } else {
        // Each byte becomes its own unit, so a byte the user leaves alone is written back exactly
        // as it was.
        for (const char byte : nameBytes) {
            // One byte alone that is no UTF-8 reads as Windows-1252.
            m_shown += platform::ui::FromBytes(std::string(1, byte));
            m_units.emplace_back(1, byte);
        }
    }
    EditFile->setText(m_shown);
}

void TFormFileValide::FollowEdit() {
    const QString now = EditFile->text();
    if (now == m_shown)
        return;
    // The text being left is recorded before m_units changes, so a later return to it restores
    // these exact bytes.
    m_seen.insert_or_assign(m_shown, m_units);
    // A text shown before (an undo, a redo) gets its bytes back.
    if (const auto earlier = m_seen.find(now); earlier != m_seen.end()) {
        m_units = earlier->second;
        m_shown = now;
        return;
    }
    // Example: shown "abcdef", now "abXYef": front stops at 2 and back at 2, so units 0-1 and 4-5
    // are kept and "XY" is encoded as UTF-8 between them.
    const qsizetype shorter = std::min(now.size(), m_shown.size());
    qsizetype front = 0;
    while (front < shorter && now[front] == m_shown[front])
        ++front;
    // A surrogate pair is kept or replaced whole.
    if (front > 0 && now[front - 1].isHighSurrogate())
        --front;
    qsizetype back = 0;
    // The limit shorter - front keeps the two kept stretches from overlapping: "aa" to "aaa" gives
    // front 2 and back 0, so the single new "a" is encoded.
    while (back < shorter - front &&
           now[now.size() - 1 - back] == m_shown[m_shown.size() - 1 - back])
        ++back;
    // The kept tail never starts on the second half of a pair, whose entry is empty.
    if (back > 0 && m_shown[m_shown.size() - back].isLowSurrogate())
        --back;

    std::vector<std::string> units(m_units.begin(), m_units.begin() + front);
    appendUtf8Units(now.mid(front, now.size() - front - back), units);
    units.insert(units.end(), m_units.end() - back, m_units.end());
    m_units = std::move(units);
    m_shown = now;
}

std::string TFormFileValide::NameBytes() {
    // Runs first, so the bytes follow EditFile's current text even when no change signal has run
    // since the last edit.
    FollowEdit();
    std::string bytes;
    for (const std::string& unit : m_units)
        bytes += unit;
    return bytes;
}

void TFormFileValide::EditFileChange() {
    // Counted as the archive stores the name: its bytes, blanks included.
    const std::string bytes = NameBytes();
    LabelName->setText(QStringLiteral("Nom du fichier  ( %1 caractères )").arg(bytes.size()));
    ButtonRenamme->setEnabled(IsAcceptableName(bytes));
}

void TFormFileValide::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        platform::ui::CenterOnScreen(this);
    QDialog::showEvent(event);
}

std::string AskValidFileName(const RenameWithoutReplace& rename, const std::string& fullPath,
                             QWidget* owner) {
    // The folder is taken from the original path and the new name is joined to it, so the file
    // only changes its name, never its folder.
    const std::string folder = platform::ExtractFilePath(fullPath);
    TFormFileValide form(owner);
    form.SetName(platform::ExtractFileName(fullPath));
    // setText runs the rule only when the text changes; an empty name must get it too.
    form.EditFileChange();
    if (form.exec() != QDialog::Accepted)
        return {};

    // Blanks typed around the name stay part of it.
    const std::string name = form.NameBytes();
    // An all-blank or unacceptable name returns "" without touching the file, as if Ignorer had
    // been chosen.
    if (isBlank(name) || !TFormFileValide::IsAcceptableName(name))
        return {};
    const std::string target = folder + name;
    if (!rename(fullPath, target))
        return {};
    return target;
}
