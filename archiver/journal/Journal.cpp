#include "archiver/journal/Journal.h"

#include "autobackup/Journal.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/TextFile.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QFont>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

using platform::ui::EnterKey;
using platform::ui::MakeButton;

namespace {

constexpr int kClientWidth = 611;
constexpr int kMemoHeight = 310;
constexpr int kBarHeight = 34;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 6;

// A text cut at every line break (CR LF, CR or LF); a text that ends with a break has an
// empty last piece, so that joining the pieces gives the breaks back exactly.
std::vector<std::string> splitAtBreaks(const std::string& text) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

} // namespace

TFormJournal::TFormJournal(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormJournal"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Journal des sauvegardes automatiques"));
    setFixedSize(kClientWidth, kMemoHeight + kBarHeight);

    MemoJournal = platform::ui::Make<QPlainTextEdit>(this, "MemoJournal");
    MemoJournal->setGeometry(0, 0, kClientWidth, kMemoHeight);
    MemoJournal->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoJournal->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoJournal->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont(QStringLiteral("Courier New"), 8);
    memoFont.setStyleHint(QFont::Monospace);
    MemoJournal->setFont(memoFont);

    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, kMemoHeight, kClientWidth, 2);

    ButtonOk = MakeButton(this, "ButtonOk", QStringLiteral("&Ok"), EnterKey::Presses);
    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("&Annuler"), EnterKey::Skips);
    ButtonClear = MakeButton(this, "ButtonClear", QStringLiteral("Vider"), EnterKey::Skips);

    // Side by side at the right of the bar, in this order.
    const int top = kMemoHeight + (kBarHeight - kButtonHeight) / 2 + 1;
    int right = kClientWidth - 8;
    for (auto [button, width] :
         {std::pair{ButtonClear, 79}, std::pair{ButtonCancel, 75}, std::pair{ButtonOk, 75}}) {
        button->setGeometry(right - width, top, width, kButtonHeight);
        right -= width + kButtonGap;
    }

    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    platform::ui::ConnectGuarded(ButtonClear, &QPushButton::clicked, this,
                                 &TFormJournal::ButtonClearClick);

    // Esc closes with Cancel, as QDialog does by itself; Enter in the memo starts a new line.
    setTabOrder(MemoJournal, ButtonOk);
    setTabOrder(ButtonOk, ButtonCancel);
    setTabOrder(ButtonCancel, ButtonClear);
}

bool TFormJournal::LoadJournal(const std::string& journalPath) {
    MemoJournal->clear();
    m_loadedLines.clear();
    m_foreignLines.clear();
    std::string bytes;
    // What the dialog shows it may write back: nothing another user planted is read.
    if (platform::ReadFileForRewrite(journalPath, bytes) != 0)
        return false;
    m_loadedLines = platform::SplitTextLines(bytes);
    QStringList shown;
    for (const std::string& piece : splitAtBreaks(bytes)) {
        QString line = platform::ui::FromBytes(piece);
        if (!platform::ui::IsValidUtf8(piece))
            m_foreignLines.emplace(line, piece);
        shown.append(std::move(line));
    }
    MemoJournal->setPlainText(shown.join(u'\n'));
    return true;
}

std::string TFormJournal::JournalBytes() const {
    std::string out;
    bool first = true;
    for (QTextBlock block = MemoJournal->document()->begin(); block.isValid();
         block = block.next()) {
        // A block may hold soft line breaks (Shift+Enter): they are line breaks of the file too.
        for (const QString& line : block.text().split(QChar::LineSeparator)) {
            if (!first)
                out += "\r\n";
            first = false;
            const auto foreign = m_foreignLines.find(line);
            out += foreign != m_foreignLines.end() ? foreign->second : platform::ui::ToBytes(line);
        }
    }
    return out;
}

void TFormJournal::SaveJournal(const std::string& journalPath) const {
    std::string bytes = JournalBytes();

    // Entries written while the dialog was open follow the loaded lines; keep them.
    std::string current;
    if (platform::ReadFileForRewrite(journalPath, current) == 0) {
        const std::vector<std::string> now = platform::SplitTextLines(current);
        if (now.size() > m_loadedLines.size() &&
            std::equal(m_loadedLines.begin(), m_loadedLines.end(), now.begin())) {
            if (!bytes.empty() && !bytes.ends_with("\r\n"))
                bytes += "\r\n";
            bytes += platform::JoinTextLines(std::vector<std::string>(
                now.begin() + static_cast<std::ptrdiff_t>(m_loadedLines.size()), now.end()));
        }
    }

    if (const int err = platform::ReplaceFileWhole(journalPath, bytes))
        throw platform::FileCreateError(journalPath, err);
}

void TFormJournal::ButtonClearClick() {
    if (platform::MessageDlg("Vider le journal ?", platform::MsgType::Confirmation,
                             platform::mbOKCancel) == platform::ModalResult::OK)
        MemoJournal->clear();
}

void ShowJournal(const std::string& exeDir, QWidget* parent) {
    TFormJournal form(parent);
    const std::string journalPath = autobackup::JournalPath(exeDir);
    bool readable = true;
    if (platform::FileExists(journalPath))
        readable = form.LoadJournal(journalPath);
    platform::ui::CenterOnScreen(&form);
    if (form.exec() != QDialog::Accepted)
        return;
    // After a failed read the memo is empty: writing it would wipe a journal never shown.
    if (readable)
        form.SaveJournal(journalPath);
}
