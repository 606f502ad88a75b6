#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>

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

// The menus that carry the commands: the menu bar's, in its order, then the listing's popup
// menu. Each menu's objectName is its enumerator's name.
enum class MenuId { Fichier1, Edition1, Action1, Scripts1, Outils1, Aide1, PopupArch };

inline constexpr std::size_t kMenuCount = static_cast<std::size_t>(MenuId::PopupArch) + 1;

// A set of menus, one bit per MenuId.
using MenuSet = unsigned;

constexpr MenuSet InMenus(std::initializer_list<MenuId> menus) {
    MenuSet set = 0;
    for (const MenuId m : menus)
        set |= 1u << static_cast<unsigned>(m);
    return set;
}

constexpr bool HasMenu(MenuSet set, MenuId menu) {
    return (set >> static_cast<unsigned>(menu)) & 1u;
}

// What the enabling rules read, taken once as a menu opens.
struct TCommandContext {
    bool ArchiveNamed = false;  // ArchiveFile is not empty
    bool ArchiveExists = false; // it is named and its file exists
    int Rows = 0;
    int Selected = 0;
};

// A command's enabling rule, and the menus whose opening applies it: to the command's own
// flag (it then holds for all its entries and its shortcut), or to that menu's entry alone.
struct TEnableRule {
    bool (*Enabled)(const TCommandContext&) = nullptr; // nullptr: no rule disables it
    MenuSet SetsCommand = 0;
    MenuSet SetsEntry = 0;
};

// One command of the main window, as the command table stores it.
struct TCommandDef {
    CommandId Id;
    const char* Name;
    const char* Caption;
    const char* Shortcut; // portable text of QKeySequence, "" for none
    const char* Category;
    const char* Hint;
    void (TMainVandrel2002::*Handler)();
    // Applied as the menus it names open.
    TEnableRule Rule;
    // Quitting (it waits for the operation) and the help stay live during an operation.
    bool RunsWhileBusy = false;
};

// The command table ActionList1, indexed by CommandId.
extern const std::array<TCommandDef, kCommandCount> kCommands;

inline const TCommandDef& CommandDef(CommandId id) {
    return kCommands[static_cast<std::size_t>(id)];
}

// What opening a menu sets, by CommandId: the command's flag, the menu's own entry of it;
// nullopt where the menu leaves it as it is.
struct TEnabling {
    std::array<std::optional<bool>, kCommandCount> Command;
    std::array<std::optional<bool>, kCommandCount> Entry;
};

// Every command's rule that the opening of `menu` applies, in `context`.
TEnabling EnablingOnOpen(MenuId menu, const TCommandContext& context);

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
