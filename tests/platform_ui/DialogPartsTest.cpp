#include "platform/ui/DialogParts.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using platform::ui::EnterKey;
using platform::ui::Make;
using platform::ui::MakeAction;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

TEST(DialogParts, EnterPressesTheDefaultButtonUnlessTheFocusedOneTakesIt) {
    QDialog dialog;
    QPushButton* ok =
        MakeButton(&dialog, "ok", QStringLiteral("&Ok"), QRect(0, 0, 75, 22), EnterKey::Presses);
    QPushButton* skips = MakeButton(&dialog, "skips", QStringLiteral("&Annuler"),
                                    QRect(80, 0, 75, 22), EnterKey::Skips);
    QPushButton* withFocus = MakeButton(&dialog, "withFocus", QStringLiteral("Ajouter"),
                                        QRect(160, 0, 75, 22), EnterKey::WithFocus);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const struct {
        QPushButton* focused;
        QPushButton* pressed;
    } cases[] = {{ok, ok}, {skips, ok}, {withFocus, withFocus}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused->objectName().toStdString());
        QString clicked;
        QList<QMetaObject::Connection> links;
        for (QPushButton* b : {ok, skips, withFocus})
            links << QObject::connect(b, &QPushButton::clicked,
                                      [&clicked, b] { clicked = b->objectName(); });
        c.focused->setFocus();
        QTest::keyClick(c.focused, Qt::Key_Return);
        EXPECT_EQ(clicked, c.pressed->objectName());
        for (const auto& link : links)
            QObject::disconnect(link);
    }
}

TEST(DialogParts, ALabelAtAPointTakesTheSizeOfItsTextInItsOwnFont) {
    QWidget parent;
    QFont big = parent.font();
    big.setPixelSize(40);
    const QString text = QStringLiteral("Vandrel");
    QLabel* label = MakeLabel(&parent, "LabelTitle", text, QPoint(132, 6), big);
    EXPECT_EQ(label->objectName(), QStringLiteral("LabelTitle"));
    EXPECT_EQ(label->pos(), QPoint(132, 6));
    EXPECT_EQ(label->font().pixelSize(), 40);
    // Sized after the font is set: the whole text fits in the big font.
    EXPECT_GE(label->width(), QFontMetrics(big).horizontalAdvance(text));
    EXPECT_GE(label->height(), QFontMetrics(big).height());
}

TEST(DialogParts, MadeControlsHaveTheirParentTheirNameAndTheArgumentsBeforeTheParent) {
    QWidget parent;
    auto* splitter = Make<QSplitter>(&parent, "Splitter1", Qt::Vertical);
    auto* edit = Make<QLineEdit>(splitter, "EditMask", QStringLiteral("*.*"));
    auto* timer = Make<QTimer>(static_cast<QObject*>(&parent), "Timer1");
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_EQ(edit->text(), QStringLiteral("*.*"));
    EXPECT_EQ(parent.findChild<QSplitter*>(QStringLiteral("Splitter1")), splitter);
    EXPECT_EQ(parent.findChild<QLineEdit*>(QStringLiteral("EditMask")), edit);
    EXPECT_EQ(parent.findChild<QTimer*>(QStringLiteral("Timer1")), timer);

    QMenu menu(&parent);
    menu.addAction(QStringLiteral("Supprimer"));
    QAction* last = MakeAction(&menu, "Supprimertout1", QStringLiteral("Supprimer tout"));
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().back(), last);
    EXPECT_EQ(last->objectName(), QStringLiteral("Supprimertout1"));
    EXPECT_EQ(last->text(), QStringLiteral("Supprimer tout"));
}
