#pragma once

// The controls that every dialog makes the same way.

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <utility>

namespace platform::ui {

// Makes a control with its parent and its object name in one call, so that no control goes
// without the name the tests and the settings find it by. The arguments come first, as Qt's
// constructors take them before the parent.
template <typename T, typename Parent, typename... Args>
T* Make(Parent* parent, const char* name, Args&&... args) {
    auto* object = new T(std::forward<Args>(args)..., parent);
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// An entry at the end of a menu.
inline QAction* MakeAction(QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// What Enter does with a dialog's push button.
enum class EnterKey {
    Presses,   // the dialog's default button: Enter presses it wherever the focus is
    Skips,     // never becomes the default, not even while it has the focus
    WithFocus, // Qt's own rule: the default while it has the focus
};

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                               EnterKey enter) {
    auto* button = Make<QPushButton>(parent, name, caption);
    if (enter == EnterKey::Presses)
        button->setDefault(true);
    else if (enter == EnterKey::Skips)
        button->setAutoDefault(false);
    return button;
}

// Placed by hand in its parent.
inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                               const QRect& geometry, EnterKey enter) {
    QPushButton* button = MakeButton(parent, name, caption, enter);
    button->setGeometry(geometry);
    return button;
}

// Of a fixed size, for a layout.
inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                               const QSize& size, EnterKey enter) {
    QPushButton* button = MakeButton(parent, name, caption, enter);
    button->setFixedSize(size);
    return button;
}

// A flat picture button, as on a toolbar: raised under the mouse, and never given the focus
// (neither by Tab nor by a click), so it draws no focus frame.
inline QToolButton* MakeFlatButton(QWidget* parent, const char* name) {
    auto* button = Make<QToolButton>(parent, name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
    auto* label = Make<QLabel>(parent, name, text);
    return label;
}

// Placed by hand in its parent.
inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text,
                         const QRect& geometry) {
    QLabel* label = MakeLabel(parent, name, text);
    label->setGeometry(geometry);
    return label;
}

// At a point, as large as its text.
inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QPoint& at) {
    QLabel* label = MakeLabel(parent, name, text);
    label->move(at);
    label->adjustSize();
    return label;
}

// At a point, as large as its text in that font.
inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QPoint& at,
                         const QFont& font) {
    QLabel* label = MakeLabel(parent, name, text);
    label->setFont(font);
    label->move(at);
    label->adjustSize();
    return label;
}

} // namespace platform::ui
