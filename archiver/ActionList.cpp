#include "archiver/ActionList.h"

#include <QAction>
#include <QKeySequence>

TActionList::TActionList(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ActionList1"));
    for (const TActionDef& def : kActionDefs) {
        auto* action = new QAction(QString::fromUtf8(def.Caption), this);
        action->setObjectName(QString::fromUtf8(def.Name));
        action->setShortcut(
            QKeySequence(QString::fromUtf8(def.Shortcut), QKeySequence::PortableText));
        // The table's actions never sit in a widget, so their shortcuts never fire by
        // themselves; keys go through the window's menu routing.
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setToolTip(QString::fromUtf8(def.Hint));
        action->setStatusTip(QString::fromUtf8(def.Hint));
        action->setProperty("category", QString::fromUtf8(def.Category));
        m_actions.append(action);
    }
}

QAction* TActionList::Find(const QString& name) const {
    for (QAction* a : m_actions)
        if (a->objectName() == name)
            return a;
    return nullptr;
}

QAction* TActionList::operator[](const char* name) const {
    return Find(QString::fromUtf8(name));
}
