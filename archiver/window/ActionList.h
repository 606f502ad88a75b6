#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>

class QAction;
class TMainVandrel2002;

// The main window's commands, in the command table's stored order; each is named as its action.
enum class CommandId {
    New_Arch,
    Open_Arch,
    CloseAppli,
    Archiver,
    Restaure,
    SelfExtractor,
    AddFile,
    DellFile_Arch,
    Voir_FichierArch,
    SelectAll_Arch,
    SelectNone_Arch,
    SaveText_Arch,
    SearchFile_Arch,
    Print_Arch,
    InvertSelect,
    FileHelp,
    Option1,
    AProposde,
    DellScript,
    Close_Arch,
    SaveAs_Arch,
    Dell_Arch,
    Move_Arch,
    ModiEnTete,
    CopyPath,
};

inline constexpr std::size_t kCommandCount = static_cast<std::size_t>(CommandId::CopyPath) + 1;

// One command of the main window, as the command table stores it.
struct TCommandDef {
    CommandId Id;
    const char* Name;
    const char* Caption;
    const char* Shortcut; // portable text of QKeySequence, "" for none
    const char* Category;
    const char* Hint;
    void (TMainVandrel2002::*Handler)();
    // Quitting (it waits for the operation) and the help stay live during an operation.
    bool RunsWhileBusy = false;
};

// The command table ActionList1, indexed by CommandId.
extern const std::array<TCommandDef, kCommandCount> kCommands;

inline const TCommandDef& CommandDef(CommandId id) {
    return kCommands[static_cast<std::size_t>(id)];
}

// The command table: one QAction per command, named after it, carrying caption, shortcut,
// hint and category (property "category"). The actions hold the commands' enabled flags;
// their shortcuts are only shown here, the main window routes the keys itself.
class TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject* parent = nullptr);

    QAction& operator[](CommandId id) const { return *m_actions[static_cast<qsizetype>(id)]; }
    // The command an action of this table stands for.
    CommandId IdOf(const QAction& action) const;
    // In CommandId order.
    const QList<QAction*>& Actions() const { return m_actions; }

private:
    QList<QAction*> m_actions;
};
