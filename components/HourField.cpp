/*
 * Reads and writes times of day in the regional format, and gives a QLineEdit the hour field's
 * typing rules through an event filter. The HourField object is parented to the edit, watches its
 * key and focus events in eventFilter, and reacts to text changes through Change. Key presses go
 * to KeyPress character by character, and leaving the field goes to Exit. Exit checks the text
 * with ReadTimeOfDay and rewrites it with FormatHourMinute; those two use the regional separator,
 * while typing only ever offers ':'.
 */
#include "components/HourField.h"

#include "platform/MessageService.h"
#include "platform/Regional.h"
#include "platform/ui/Text.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <cstdio>

namespace platform::ui {

namespace {

constexpr int kMaxLength = 5;

// Digits from pos on; false when there is none. Long runs are capped, they fail the range test.
bool readNumber(const std::string& text, std::size_t& pos, int& value) {
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (value < 100000)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    // pos has moved past every digit even after value stopped growing, so the caller resumes right
    // after the run.
    return pos > start;
}

// Keys that edit or move rather than type: the dialog's and the edit's own shortcuts.
bool isControlKey(const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    const QString text = key.text();
    if (text.isEmpty())
        return true;
    const char16_t c = text.front().unicode();
    // Control characters other than backspace and return, and DEL, are let through unchecked;
    // backspace and return go on to KeyPress, which accepts them.
    return (c < 0x20 && c != '\b' && c != '\r') || c == 0x7F;
}

} // namespace

std::optional<int> ReadTimeOfDay(const std::string& text) {
    // With an empty separator the loop below never runs, so only a bare hour is read: "1230" gives
    // 1230, which fails the range test.
    const std::string& sep = Regional().TimeSeparator;
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    int count = 0;
    // A separator must be followed by digits, so "12:" is refused.
    if (!readNumber(text, pos, parts[count++]))
        return std::nullopt;
    // At most three parts are read: after "12:30:00" a further ":00" is left unread, and the end
    // test below refuses it.
    while (count < 3 && !sep.empty() && text.compare(pos, sep.size(), sep) == 0) {
        pos += sep.size();
        if (!readNumber(text, pos, parts[count++]))
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    // Parts never read stay 0: "9" gives 32400, and "12:30" gives 45000.
    const int h = parts[0], m = parts[1], s = parts[2];
    if (h > 23 || m > 59 || s > 59)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}

std::string FormatHourMinute(int secondsOfDay) {
    char hours[8], minutes[8];
    // Hours wrap at 24 and the seconds are dropped: 45000 gives hours 12 and minutes 750 % 60 =
    // 30, so "12:30" with ':' as separator.
    std::snprintf(hours, sizeof hours, "%02d", secondsOfDay / 3600 % 24);
    std::snprintf(minutes, sizeof minutes, "%02d", secondsOfDay / 60 % 60);
    return hours + Regional().TimeSeparator + minutes;
}

// As the edit's child this object is deleted with it; the filter routes the edit's key and focus
// events into eventFilter.
HourField::HourField(QLineEdit* edit) : QObject(edit), m_edit(edit) {
    edit->setMaxLength(kMaxLength);
    edit->setContextMenuPolicy(Qt::PreventContextMenu);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, &HourField::Change);
}

bool HourField::KeyPress(QChar key) {
    // An empty field refuses a leading ':' silently, before the accept test below could let it
    // pass.
    if (m_edit->text().isEmpty() && key == u':')
        return false;
    if ((key >= u'0' && key <= u'9') || key == u':' || key == u'\b' || key == u'\r')
        return true;
    MessageDlg(BadHourKeyMessage, MsgType::Custom, mbOK);
    return false;
}

void HourField::Change() {
    const QString text = m_edit->text();
    // Typing "12" appends ':' and moves the cursor to the end. The setText fires textChanged
    // again, but that pass sees three characters and does nothing.
    if (text.size() == 2 && !text.contains(u':')) {
        m_edit->setText(text + u':');
        m_edit->setCursorPosition(static_cast<int>(m_edit->text().size()));
    }
}

void HourField::Exit() {
    const QString text = m_edit->text();
    if (text.isEmpty())
        return;
    // Readable text is normalised, so "9:5" becomes "09:05"; unreadable text shows the message and
    // empties the field.
    if (const auto time = ReadTimeOfDay(ToBytes(text))) {
        m_edit->setText(FromBytes(FormatHourMinute(*time)));
        return;
    }
    MessageDlg(BadHourMessage, MsgType::Custom, mbOK);
    m_edit->clear();
}

bool HourField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit)
        return false;
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (isControlKey(key))
            return false;
        // The first refused character consumes the whole key event, so none of its text reaches
        // the edit.
        for (const QChar c : key.text()) {
            if (!KeyPress(c))
                return true;
        }
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // A box or menu taking the focus for a moment, or the dialog going away, is no leaving.
        const Qt::FocusReason reason = static_cast<const QFocusEvent&>(*event).reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            m_edit->window()->isVisible())
            Exit();
    }
    // Only refused keys are consumed; focus and accepted keys still reach the edit's own handling.
    return false;
}

} // namespace platform::ui
