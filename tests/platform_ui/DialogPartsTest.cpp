/*
 * Tests the helpers that build dialog controls. MakeButton sets how a button answers the Enter
 * key, and MakeLabel places a label and sizes it to its text in the font it is given. Make<T>
 * creates any QObject type with a parent and an object name, passing the remaining arguments to
 * T's constructor ahead of the parent. MakeAction appends a named action to a menu, and
 * SetDialogBorder sets which title-bar buttons a dialog offers. Each check finds its objects by
 * the names given to the helpers.
 */
#include "platform/ui/DialogParts.h"
#include "platform/ui/DialogBorder.h"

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
    // Key and focus events reach the buttons only once the dialog is actually on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const struct {
        QPushButton* focused;
        QPushButton* pressed;
    } cases[] = {{ok, ok}, {skips, ok}, {withFocus, withFocus}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused->objectName().toStdString());
        QString clicked;
        // New connections for each case, removed at its end, so a click from one case is never
        // recorded by another; clicked is captured by reference.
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
    // The parent is passed as a QObject pointer, which is what QTimer's constructor takes, since a
    // timer is not a widget.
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
    // The action made is appended after the one already in the menu.
    EXPECT_EQ(menu.actions().back(), last);
    EXPECT_EQ(last->objectName(), QStringLiteral("Supprimertout1"));
    EXPECT_EQ(last->text(), QStringLiteral("Supprimer tout"));
}

// A dialog border offers no minimise button; a fixed one no maximise button either, and a
// window that is a window of its own (the viewer) stays one.
TEST(DialogParts, DialogBordersOfferOnlyTheirButtons) {
    using platform::ui::DialogBorder;
    struct Case {
        DialogBorder border;
        bool ownWindow;
        bool maximise;
    };
    for (const Case& c :
         {Case{DialogBorder::Fixed, false, false}, Case{DialogBorder::Sizeable, false, true},
          Case{DialogBorder::Sizeable, true, true}}) {
        QDialog dialog;
        // A dialog made a window of its own must keep that window type after SetDialogBorder.
        if (c.ownWindow)
            dialog.setWindowFlags(Qt::Window);
        platform::ui::SetDialogBorder(dialog, c.border);
        const Qt::WindowFlags flags = dialog.windowFlags();
        SCOPED_TRACE(static_cast<int>(flags));
        EXPECT_EQ(dialog.windowType(), c.ownWindow ? Qt::Window : Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        // Only the sizeable borders offer a maximise button, whether or not the dialog is its own
        // window.
        EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
        EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    }
}
