/*
 * Checks QtMessageService from two sides. BuildBox turns a message type, button flags and text
 * into a QMessageBox, which the tests inspect directly for its caption, icon, button texts,
 * default and escape buttons and text conversion. Show runs the box modally while ActOnNextModal
 * clicks a button, and the tests check the ModalResult it returns. The last test installs the
 * service, then resets it through SetMessageService and checks which service Messages() gives each
 * time.
 */
#include "platform/ui/QtMessageService.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using platform::ModalResult;
using platform::MsgType;
using platform::ui::QtMessageService;

namespace {

// Sorted so the comparison doesn't depend on the order the box lays its buttons out in. The '&'
// marks are kept, so for yes/no/cancel the list reads "&Non", "&Oui", "Annuler", because '&' sorts
// before 'A'.
QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

} // namespace

TEST(QtMessageService, CaptionAndIconFollowTheType) {
    struct Case {
        MsgType type;
        QString caption;
        QMessageBox::Icon icon;
    } cases[] = {
        {MsgType::Warning, QStringLiteral("Avertissement"), QMessageBox::Warning},
        {MsgType::Error, QStringLiteral("Erreur"), QMessageBox::Critical},
        {MsgType::Information, QStringLiteral("Information"), QMessageBox::Information},
        {MsgType::Confirmation, QStringLiteral("Confirmation"), QMessageBox::Question},
        {MsgType::Custom, platform::ui::ApplicationTitle(), QMessageBox::NoIcon},
    };
    // The Custom row expects the application title as its caption, so an empty title could match
    // an empty caption and pass for the wrong reason.
    ASSERT_FALSE(platform::ui::ApplicationTitle().isEmpty());
    for (const Case& c : cases) {
        auto box = QtMessageService::BuildBox(c.type, platform::mbOK, "x");
        EXPECT_EQ(box->windowTitle(), c.caption);
        EXPECT_EQ(box->icon(), c.icon);
    }
}

// Traced from the rows below: the default is the first of the asked buttons in Yes, OK order, and
// the escape button is Cancel when asked, else No, else the only button. So mbYes|mbCancel gives
// default "&Oui" and escape "Annuler", and mbOK alone gives "OK" for both.
TEST(QtMessageService, ButtonsAreTheFrenchOnesAndTheFirstIsTheDefault) {
    struct Case {
        unsigned buttons;
        QStringList texts;
        QString defaultText;
        QString escapeText;
    } cases[] = {
        {platform::mbOK, {"OK"}, "OK", "OK"},
        {platform::mbYesNo, {"&Non", "&Oui"}, "&Oui", "&Non"},
        {platform::mbYes | platform::mbCancel, {"&Oui", "Annuler"}, "&Oui", "Annuler"},
        {platform::mbYesNoCancel, {"&Non", "&Oui", "Annuler"}, "&Oui", "Annuler"},
        {platform::mbOKCancel, {"Annuler", "OK"}, "OK", "Annuler"},
    };
    for (const Case& c : cases) {
        auto box = QtMessageService::BuildBox(MsgType::Confirmation, c.buttons, "x");
        EXPECT_EQ(buttonTexts(*box), c.texts);
        // Guards the dereference on the next line; a missing default button stops this test
        // instead of crashing it.
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), c.defaultText);
        ASSERT_NE(box->escapeButton(), nullptr);
        EXPECT_EQ(box->escapeButton()->text(), c.escapeText);
    }
}

TEST(QtMessageService, CarriageReturnBreaksTheLineAndTextIsNotMarkup) {
    // The bare carriage return must come out as a line feed, and "<b>" must stay as literal
    // characters rather than become bold.
    auto box = QtMessageService::BuildBox(MsgType::Information, platform::mbOK,
                                          "Le contenu de la liste a changé,\r<b>il</b> faut");
    EXPECT_EQ(box->text(), QStringLiteral("Le contenu de la liste a changé,\n<b>il</b> faut"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);

    // The two bytes above 0x7F are single-byte accented letters; the box must show them as "é",
    // not as broken characters.
    auto ansi =
        QtMessageService::BuildBox(MsgType::Information, platform::mbOK, "Fichier cr\xE9\xE9");
    EXPECT_EQ(ansi->text(), QStringLiteral("Fichier créé"));
}

TEST(QtMessageService, ShowReturnsTheButtonPressed) {
    struct Case {
        unsigned buttons;
        QString press; // empty: Escape
        ModalResult expected;
    } cases[] = {
        {platform::mbYesNo, "&Non", ModalResult::No},
        {platform::mbYes | platform::mbCancel, "&Oui", ModalResult::Yes},
        {platform::mbYes | platform::mbCancel, "", ModalResult::Cancel},
        {platform::mbOK, "OK", ModalResult::OK},
    };
    // One service is reused for every case, so Show must not keep state from one box to the next.
    QtMessageService service;
    for (const Case& c : cases) {
        QString seenCaption;
        // ActOnNextModal's callback gets the box once Show has made it modal. A failed ASSERT
        // inside the lambda only returns from the lambda, so nothing is clicked and Show blocks.
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seenCaption = box->windowTitle();
            // An empty press means Escape, which clicks the escape button; for mbYes|mbCancel that
            // is "Annuler", hence Cancel.
            if (c.press.isEmpty()) {
                box->escapeButton()->click();
                return;
            }
            // Button texts are compared with their '&' marks, as the box shows them.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == c.press)
                    b->click();
        });
        EXPECT_EQ(service.Show(MsgType::Confirmation, c.buttons, "Question ?"), c.expected);
        // The caption is captured inside the callback, so this checks that Show titles the box the
        // way BuildBox does for Confirmation.
        EXPECT_EQ(seenCaption, QStringLiteral("Confirmation"));
    }
}

TEST(QtMessageService, InstallMakesItTheServiceInForce) {
    platform::ui::InstallQtMessageService();
    EXPECT_NE(dynamic_cast<QtMessageService*>(&platform::Messages()), nullptr);
    // After the reset Messages() still gives a service to compare, but no longer this one, so
    // later tests don't run with the Qt boxes in force.
    platform::SetMessageService(nullptr);
    EXPECT_EQ(dynamic_cast<QtMessageService*>(&platform::Messages()), nullptr);
}
