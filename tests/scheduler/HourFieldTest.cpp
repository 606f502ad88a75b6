/*
 * Tests the time-of-day reader and the HourField filter on a line edit. ReadTimeOfDay turns hours,
 * with optional minutes and seconds, into seconds since midnight, using the regional time
 * separator. The fixture attaches an HourField to a QLineEdit, sends it synthetic key and
 * focus-out events, and then compares the text with the message boxes that were raised.
 */
#include "SchedulerFixture.h"

#include "components/HourField.h"
#include "platform/Regional.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

using platform::ui::BadHourKeyMessage;
using platform::ui::BadHourMessage;
using platform::ui::FormatHourMinute;
using platform::ui::ReadTimeOfDay;

// Leading zeros are accepted, and every part must be in range. A separator needs digits on both
// sides, at most three parts are read, and a space, a letter or an hour too large for int gives no
// value.
TEST(ReadTimeOfDay, HoursThenOptionalMinutesAndSecondsInRange) {
    struct Case {
        const char* text;
        std::optional<int> seconds;
    } cases[] = {
        {"9", 9 * 3600},
        {"7:5", 7 * 3600 + 5 * 60},
        {"12:30", 12 * 3600 + 30 * 60},
        {"0:00", 0},
        {"23:59:59", 23 * 3600 + 59 * 60 + 59},
        {"007:05", 7 * 3600 + 5 * 60},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:30:60", std::nullopt},
        {"12:", std::nullopt},
        {":30", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"", std::nullopt},
        {" 9", std::nullopt},
        {"9h", std::nullopt},
        {"99999999999:00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadTimeOfDay(c.text), c.seconds) << c.text;
}

TEST(ReadTimeOfDay, UsesTheRegionalTimeSeparator) {
    const platform::RegionalSettings french = platform::Regional();
    platform::RegionalSettings dotted = french;
    dotted.TimeSeparator = ".";
    // The settings are put back before any check, so a failing expectation cannot leave the dotted
    // separator for later tests; formatting afterwards uses the colon again.
    platform::SetRegional(dotted);
    const auto colon = ReadTimeOfDay("20:00");
    const auto dot = ReadTimeOfDay("20.15");
    const std::string shown = FormatHourMinute(7 * 3600 + 5 * 60);
    platform::SetRegional(french);
    EXPECT_EQ(colon, std::nullopt);
    EXPECT_EQ(dot, 20 * 3600 + 15 * 60);
    EXPECT_EQ(shown, "07.05");
    EXPECT_EQ(FormatHourMinute(23 * 3600 + 59 * 60 + 59), "23:59");
}

class HourFieldTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        window.setLayout(new QVBoxLayout);
        edit = new QLineEdit(&window);
        window.layout()->addWidget(edit);
        // No pointer to the HourField is kept; the tests reach it only through events sent to the
        // edit.
        new platform::ui::HourField(edit);
        window.show();
    }

    void Type(const QString& keys) {
        for (const QChar c : keys) {
            // Key code 0 with the character as text delivers each character as typed text, not as
            // a named key.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }
    void Key(int key, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(edit, &press);
    }
    void Leave(Qt::FocusReason reason = Qt::TabFocusReason) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(edit, &out);
    }

    QWidget window;
    QLineEdit* edit = nullptr;
};

TEST_F(HourFieldTest, TypingAndLeavingTheField) {
    struct Case {
        const char* typed;
        bool leave;
        const char* text;
        std::vector<std::string> boxes;
    } cases[] = {
        {"12", false, "12:", {}},
        {"12", true, "", {BadHourMessage}},
        {"9", true, "09:00", {}},
        {"7:5", true, "07:05", {}},
        {"24:00", true, "", {BadHourMessage}},
        {"12:60", true, "", {BadHourMessage}},
        {":", false, "", {}},
        {":9", false, "9", {}},
        {"1a", false, "1", {BadHourKeyMessage}},
        {"123456", false, "12:34", {}},
        {"", true, "", {}},
    };
    // Two digits get the separator appended at once. Leaving an incomplete or out-of-range time
    // clears the field and raises BadHourMessage. A leading separator is dropped, a letter is
    // dropped with BadHourKeyMessage, and digits past five characters fall away.
    for (const Case& c : cases) {
        edit->clear();
        messages.Clear();
        Type(QString::fromUtf8(c.typed));
        if (c.leave)
            Leave();
        EXPECT_EQ(edit->text().toStdString(), c.text) << c.typed;
        EXPECT_EQ(BoxTexts(), c.boxes) << c.typed;
    }
    for (const auto& box : messages.Boxes())
        EXPECT_EQ(box.type, platform::MsgType::Custom);
}

TEST_F(HourFieldTest, DeletedColonComesBackAtOnce) {
    Type(QStringLiteral("12"));
    ASSERT_EQ(edit->text(), QStringLiteral("12:"));
    // Backspace right after the auto-inserted separator removes it, and the field puts it back
    // straight away.
    Key(Qt::Key_Backspace, QStringLiteral("\b"));
    EXPECT_EQ(edit->text(), QStringLiteral("12:"));
    // Two characters with a colon among them stay as they are.
    edit->setCursorPosition(1);
    Key(Qt::Key_Backspace, QStringLiteral("\b"));
    EXPECT_EQ(edit->text(), QStringLiteral("2:"));
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(HourFieldTest, AMomentaryLossOfFocusIsNoLeaving) {
    Type(QStringLiteral("12"));
    // Focus lost to another window or to a popup does not count as leaving, so no check runs and
    // the text is kept.
    Leave(Qt::ActiveWindowFocusReason);
    Leave(Qt::PopupFocusReason);
    EXPECT_EQ(edit->text(), QStringLiteral("12:"));
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(HourFieldTest, FieldHasFiveCharactersAndNoContextMenu) {
    EXPECT_EQ(edit->maxLength(), 5);
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::PreventContextMenu);
}
