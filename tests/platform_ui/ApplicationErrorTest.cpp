/*
 * Tests that an exception thrown while Qt delivers an event or runs a connected handler becomes an
 * error box and goes no further. RecordErrors installs a handler with SetErrorBoxHandler, so each
 * box's text is collected instead of shown, and removes it again when destroyed; each test creates
 * it first so that every box raised during the test lands in its list. The tests call
 * DeliverShowingErrors directly, check the real box through ActOnNextModal, and connect handlers
 * with Guarded and ConnectGuarded. A standard exception shows its own message, and any other
 * thrown value shows the fixed text "Erreur inattendue".
 */
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/ModalDriver.h"
#include "platform/ui/VandrelApplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Throws from its event handler, as a user action whose engine call fails.
class Thrower : public QObject {
public:
    int delivered = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++delivered;
        // Only the first User event throws; the second returns true, so the test can show that
        // delivery to the same object goes on after an error.
        if (delivered == 1)
            throw std::runtime_error("Impossible d'ouvrir le fichier /x/é.qmz");
        return true;
    }
};

// A receiver whose slot takes the signal's argument.
class Receiver : public QObject {
public:
    bool seen = false;
    void Triggered(bool checked) {
        seen = checked;
        throw std::runtime_error("Impossible de lire le fichier /x");
    }
};

struct RecordErrors {
    QStringList texts;
    RecordErrors() {
        // The lambda captures this; the destructor clears the handler so no later box calls into a
        // recorder that is gone.
        platform::ui::SetErrorBoxHandler([this](const QString& t) { texts << t; });
    }
    ~RecordErrors() { platform::ui::SetErrorBoxHandler({}); }
};

} // namespace

TEST(ApplicationErrorBox, AnExceptionOfAnEventIsShownAndTheProgramGoesOn) {
    RecordErrors errors;
    Thrower target;
    QEvent first(QEvent::User);
    QEvent second(QEvent::User);
    // The same path as VandrelApplication::notify: through Qt's own delivery.
    const auto deliver = [&](QEvent* e) {
        return platform::ui::DeliverShowingErrors(
            [&] { return QApplication::instance()->notify(&target, e); });
    };
    // The exception is caught inside DeliverShowingErrors, which then reports false; the box text
    // is the exception's message unchanged, accented path included.
    EXPECT_FALSE(deliver(&first));
    ASSERT_EQ(errors.texts.size(), 1);
    EXPECT_EQ(errors.texts[0], QStringLiteral("Impossible d'ouvrir le fichier /x/é.qmz"));

    // The second event throws nothing, so delivery returns true and no box is added.
    EXPECT_TRUE(deliver(&second));
    EXPECT_EQ(target.delivered, 2);
    EXPECT_EQ(errors.texts.size(), 1);
}

TEST(ApplicationErrorBox, NonStandardExceptionIsShownToo) {
    RecordErrors errors;
    // An int carries no message, so the box falls back to the fixed text.
    EXPECT_FALSE(platform::ui::DeliverShowingErrors([]() -> bool { throw 42; }));
    EXPECT_EQ(errors.texts, QStringList{QStringLiteral("Erreur inattendue")});
}

TEST(ApplicationErrorBox, BoxHasStopIconApplicationTitleAndOk) {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // Set before ShowErrorBox because the box is modal: the callback reads it and then clicks its
    // only button, which lets ShowErrorBox return.
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->buttons().front()->click();
    });
    platform::ui::ShowErrorBox(std::make_exception_ptr(std::runtime_error("Erreur de lecture")));
    EXPECT_EQ(title, platform::ui::ApplicationTitle());
    EXPECT_EQ(text, QStringLiteral("Erreur de lecture"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

TEST(ApplicationErrorBox, GuardedHandlersStopTheExceptionAtTheirConnection) {
    RecordErrors errors;
    QAction action;
    int plain = 0;
    bool checkedSeen = false;
    // A handler that ignores the signal's argument, and one that takes it.
    QObject::connect(&action, &QAction::triggered, platform::ui::Guarded([&] {
        ++plain;
        throw std::runtime_error("Impossible de créer le fichier /x");
    }));
    QObject::connect(&action, &QAction::triggered, platform::ui::Guarded([&](bool checked) {
        checkedSeen = checked;
        throw 42;
    }));
    // A checkable action toggles to checked on trigger(), so the handler that takes the bool
    // receives true.
    action.setCheckable(true);
    // Nothing leaves trigger(): both handlers ran, each error in its own box.
    EXPECT_NO_THROW(action.trigger());
    EXPECT_EQ(plain, 1);
    EXPECT_TRUE(checkedSeen);
    // The texts come in the order the handlers were connected.
    EXPECT_EQ(errors.texts, (QStringList{QStringLiteral("Impossible de créer le fichier /x"),
                                         QStringLiteral("Erreur inattendue")}));
}

TEST(ApplicationErrorBox, GuardedConnectionsStopTheExceptionAndEndWithTheirReceiver) {
    RecordErrors errors;
    QAction action;
    action.setCheckable(true);
    auto receiver = std::make_unique<Receiver>();
    int plain = 0;
    // A member function of the receiver, guarded like a lambda; the receiver is also the
    // connection's context.
    platform::ui::ConnectGuarded(&action, &QAction::triggered, receiver.get(),
                                 &Receiver::Triggered);
    platform::ui::ConnectGuarded(&action, &QAction::triggered, receiver.get(), [&] {
        ++plain;
        throw 42;
    });
    EXPECT_NO_THROW(action.trigger());
    EXPECT_TRUE(receiver->seen);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(errors.texts, (QStringList{QStringLiteral("Impossible de lire le fichier /x"),
                                         QStringLiteral("Erreur inattendue")}));

    // Gone with the receiver: neither handler runs again.
    receiver.reset();
    // Destroying the receiver dropped both connections, so this trigger reaches no handler and
    // adds no box.
    action.trigger();
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(errors.texts.size(), 2);
}
