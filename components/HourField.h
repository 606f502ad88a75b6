#pragma once

#include <QObject>

#include <optional>
#include <string>

class QLineEdit;

// The hour field of both settings dialogs, and the reading of a time of day behind it.
namespace platform::ui {

inline constexpr const char* BadHourMessage =
    "Format d'heure non valide !\r\rSaisissez les heures sous la forme --:-- exemple 12:30";
inline constexpr const char* BadHourKeyMessage = "Saisie non valide !";

// A time of day in the regional time format: hours, then optionally the time separator and
// minutes, then optionally the separator and seconds, the whole text used; hours 0 to 23,
// minutes and seconds 0 to 59. Seconds since midnight, or nullopt.
std::optional<int> ReadTimeOfDay(const std::string& text);

// "hh:mm" with the regional time separator; the seconds are dropped.
std::string FormatHourMinute(int secondsOfDay);

// Gives a line edit the rules of the hour field: at most 5 characters, only digits and ":"
// typed (a letter is refused with a message, a ":" into the empty field dropped silently), the
// colon added after two characters, the text normalised to "hh:mm" when the focus leaves it
// (refused with a message and emptied when it does not read as a time), no context menu.
class HourField : public QObject {
    Q_OBJECT
public:
    explicit HourField(QLineEdit* edit);

    // Whether a typed character goes into the field; a refused one shows its message.
    bool KeyPress(QChar key);
    // After each change of the text.
    void Change();
    // When the focus leaves the field.
    void Exit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
};

} // namespace platform::ui
