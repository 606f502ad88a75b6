// The main window's menus, the enabling rules run when they open, and the shortcut routing.
#include "archiver/window/ActionList.h"
#include "archiver/window/Main.h"
#include "autobackup/ScriptFolder.h"
#include "platform/FileSys.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

using enum CommandId;

// A separator in a list of menu entries.
constexpr std::nullopt_t kSeparator = std::nullopt;

// The menu is owned by parent through Qt's object tree. AddEntry builds each entry's object name
// from this object name, so it must be set before entries are added.
QMenu* NewMenu(QWidget* parent, const char* objectName, const QString& title) {
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(QString::fromLatin1(objectName));
    // Menus keep the hints out of tooltips, as the menus of this desktop do.
    menu->setToolTipsVisible(false);
    return menu;
}

using M = TMainVandrel2002;

// One menu of the main window, as the menu table stores it.
struct TMenuDef {
    MenuId Id;
    const char* Name;
    const char* Title; // nullptr for none
    // Decides the menu's parent: the menu bar when true, the window otherwise. Only these menus
    // are added to the bar in BuildMenus.
    bool OnMenuBar;
    // The enabling rule, run when the menu opens and before a key it carries is routed.
    void (TMainVandrel2002::*Opens)();
};

// Indexed by MenuId; the menu bar's menus in the bar's order.
constexpr std::array<TMenuDef, kMenuCount> kMenus{{
    {MenuId::Fichier1, "Fichier1", "&Fichier", true, &M::Fichier1Click},
    {MenuId::Edition1, "Edition1", "&Edition", true, &M::Edition1Click},
    {MenuId::Action1, "Action1", "&Action", true, &M::Action1Click},
    {MenuId::Scripts1, "Scripts1", "Scripts", true, &M::Scripts1Click},
    {MenuId::Outils1, "Outils1", "Outils", true, nullptr},
    {MenuId::Aide1, "Aide1", "?", true, nullptr},
    {MenuId::PopupArch, "PopupArch", nullptr, false, &M::PopupArchPopup},
}};

// Checks at compile time that each row's Id equals its index, so MenuDef can index kMenus
// directly. Reordering rows or MenuId values without the other stops the build.
static_assert([] {
    for (std::size_t i = 0; i < kMenus.size(); ++i)
        if (static_cast<std::size_t>(kMenus[i].Id) != i)
            return false;
    return true;
}());

// Unchecked index; valid for every MenuId below kMenuCount.
const TMenuDef& MenuDef(MenuId id) {
    return kMenus[static_cast<std::size_t>(id)];
}

} // namespace

// Starts every command's flag at true and connects it twice: triggering goes through RunCommand,
// and each enabled change is copied to the command's menu entries by SyncEntries. The lambdas
// cannot be unique connections, so a second call would run each handler twice.
void TMainVandrel2002::BindCommands() {
    for (const TCommandDef& def : kCommands) {
        const CommandId id = def.Id;
        m_commandFlags[static_cast<std::size_t>(id)] = true;
        QAction* command = &Command(id);
        connect(command, &QAction::triggered, this, [this, id] { RunCommand(id); });
        connect(command, &QAction::enabledChanged, this, [this, id] { SyncEntries(id); });
    }
}

// ActionList1 is created at the top of BuildMenus, so this needs BuildMenus to have started.
QAction& TMainVandrel2002::Command(CommandId command) const {
    return (*ActionList1)[command];
}

// Stores the rule's verdict apart from the action's enabled state, so the busy state can later be
// layered on top without losing it.
void TMainVandrel2002::SetCommandFlag(CommandId command, bool enabled) {
    m_commandFlags[static_cast<std::size_t>(command)] = enabled;
    ApplyCommandState(command);
}

// Enabled = flag and (not busy or runs while busy). For example, flag true, busy, RunsWhileBusy
// false gives off. When the last BusyScope ends, LeaveBusy reapplies this and the command comes
// back on without rerunning any enabling rule.
void TMainVandrel2002::ApplyCommandState(CommandId command) {
    Command(command).setEnabled(m_commandFlags[static_cast<std::size_t>(command)] &&
                                (!Busy() || RunsWhileBusy(command)));
}

bool TMainVandrel2002::RunsWhileBusy(CommandId command) {
    return CommandDef(command).RunsWhileBusy;
}

// The toolbar buttons, sort entries, listed scripts and comment field have no flag and follow the
// busy state alone. Index 3 skips the Scripts menu's three fixed entries built in BuildMenus.
void TMainVandrel2002::ApplyCommandStates() {
    const bool busy = Busy();
    for (const TCommandDef& def : kCommands)
        ApplyCommandState(def.Id);
    for (QToolButton* button : PanelIcone->findChildren<QToolButton*>())
        button->setEnabled(!busy);
    for (QAction* sort : m_sortEntries)
        sort->setEnabled(!busy);
    const QList<QAction*> scripts = TopMenu(MenuId::Scripts1).actions();
    for (qsizetype i = 3; i < scripts.size(); ++i)
        scripts[i]->setEnabled(!busy);
    EditComment->setReadOnly(busy);
}

// Scopes nest: only the first one (count 0 to 1) reapplies the states; inner scopes only count.
TMainVandrel2002::BusyScope::BusyScope(TMainVandrel2002& window) : m_window(window) {
    if (m_window.m_busy++ == 0)
        m_window.ApplyCommandStates();
}

// Only the outermost scope (count 1 to 0) leaves the busy state.
TMainVandrel2002::BusyScope::~BusyScope() {
    if (--m_window.m_busy == 0)
        m_window.LeaveBusy();
}

// Runs after the count is back to zero, so every command's busy restriction is lifted before a
// deferred close is retried.
void TMainVandrel2002::LeaveBusy() {
    ApplyCommandStates();
    if (m_closePending) {
        // Asked again from the event loop, with the close prompt if the listing changed.
        QTimer::singleShot(0, this, platform::ui::Guarded([this] {
                               if (std::exchange(m_closePending, false))
                                   close();
                           }));
    }
}

// Returns false without running anything while busy. Otherwise it returns true, whether or not
// operation failed. The BusyScope lives inside the lambda, so unwinding from a throw ends the busy
// state before the error reaches DeliverShowingErrors.
bool TMainVandrel2002::RunExclusive(const std::function<void()>& operation) {
    if (Busy())
        return false;
    platform::ui::DeliverShowingErrors([&] {
        BusyScope busy(*this);
        operation();
        return true;
    });
    return true;
}

// Commands marked to run while busy skip RunExclusive and run even during another operation. Any
// other command is dropped while busy, since RunExclusive's false result is ignored here.
void TMainVandrel2002::RunCommand(CommandId command) {
    const auto handler = CommandDef(command).Handler;
    if (RunsWhileBusy(command)) {
        platform::ui::DeliverShowingErrors([&] {
            (this->*handler)();
            return true;
        });
        return;
    }
    RunExclusive([&] { (this->*handler)(); });
}

// Each menu gets its own QAction mirroring the command, because one command appears in several
// menus and each menu's enabling rule sets its entry on its own through the `own` flag.
QAction* TMainVandrel2002::AddEntry(QMenu* menu, CommandId id) {
    QAction& command = Command(id);
    auto* entry = new QAction(command.text(), menu);
    entry->setObjectName(menu->objectName() + QLatin1Char('_') + command.objectName());
    entry->setProperty("command", command.objectName());
    // Shown in the menu; it fires only while the menu itself has the keyboard.
    entry->setShortcut(command.shortcut());
    // A window-wide key would fire without the menu's enabling rule. Keys reach commands through
    // RouteShortcut instead, which runs the rule first.
    entry->setShortcutContext(Qt::WidgetShortcut);
    entry->setStatusTip(command.statusTip());
    menu->addAction(entry);
    // The entry starts as allowed by its menu (`own` true) until an enabling rule records
    // otherwise.
    m_entries.push_back({entry, id, menu, true});
    // Copies the command's current state once; later changes arrive through SyncEntries.
    entry->setEnabled(command.isEnabled());
    // The command's own connection runs the handler inside its guard.
    connect(entry, &QAction::triggered, this, [this, entry] {
        // Finds this entry's record to read its current `own` flag. The command is triggered only
        // when both this menu's rule and the command allow it.
        for (const Entry& e : m_entries)
            if (e.entry == entry && e.own && Command(e.command).isEnabled())
                Command(e.command).trigger();
    });
    return entry;
}

// Each nullopt becomes a separator. For example, {New_Arch, kSeparator, CloseAppli} gives entry,
// separator, entry.
void TMainVandrel2002::AddEntries(QMenu* menu,
                                  std::initializer_list<std::optional<CommandId>> commands) {
    for (const std::optional<CommandId>& c : commands)
        c ? (void)AddEntry(menu, *c) : (void)menu->addSeparator();
}

// Builds a "Trier par" submenu named "TrierPar" + suffix, with checkable entries "Nom" + suffix
// (Tag 1) and "Dossier" + suffix (Tag 2). Their checks are set by SetSortChecks when the menu
// opens, and they are disabled while busy by ApplyCommandStates.
void TMainVandrel2002::AddSortEntries(QMenu* menu, const char* suffix) {
    QMenu* sort =
        NewMenu(menu, (std::string("TrierPar") + suffix).c_str(), QStringLiteral("Trier par"));
    menu->addMenu(sort);
    const struct {
        const char* Name;
        const char* Caption;
        int Tag;
    } entries[] = {{"Nom", "Nom", 1}, {"Dossier", "Dossier", 2}};
    for (const auto& e : entries) {
        auto* action = sort->addAction(QString::fromUtf8(e.Caption));
        action->setObjectName(QString::fromLatin1(e.Name) + QString::fromLatin1(suffix));
        action->setCheckable(true);
        action->setProperty("Tag", e.Tag);
        const int tag = e.Tag;
        // A sort click while busy is dropped, because RunExclusive refuses it.
        connect(action, &QAction::triggered, this,
                [this, tag] { RunExclusive([&] { TrierLaListeClick(tag); }); });
        m_sortEntries.append(action);
    }
}

// Records the menu in m_menus under its id for TopMenu. The enabling rule, when the table gives
// one, runs on every aboutToShow; Outils1 and Aide1 have none.
QMenu* TMainVandrel2002::MakeMenu(MenuId id) {
    const TMenuDef& def = MenuDef(id);
    QWidget* parent = def.OnMenuBar ? static_cast<QWidget*>(menuBar()) : this;
    QMenu* menu = NewMenu(parent, def.Name, def.Title ? QString::fromUtf8(def.Title) : QString());
    m_menus[static_cast<std::size_t>(id)] = menu;
    if (def.Opens)
        platform::ui::ConnectGuarded(menu, &QMenu::aboutToShow, this, def.Opens);
    return menu;
}

// ActionList1 must exist before any AddEntry, which reads each command's text, shortcut and state
// from it.
void TMainVandrel2002::BuildMenus() {
    ActionList1 = new TActionList(this);

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* fichier = MakeMenu(MenuId::Fichier1);
    AddEntries(fichier, {New_Arch, Open_Arch, kSeparator, SaveAs_Arch, Move_Arch, Close_Arch,
                         Dell_Arch, kSeparator, SaveText_Arch, Print_Arch, kSeparator, CloseAppli});

    QMenu* edition = MakeMenu(MenuId::Edition1);
    AddEntries(edition, {SelectAll_Arch, SelectNone_Arch, InvertSelect, kSeparator});
    AddSortEntries(edition, "1");
    AddEntries(edition, {kSeparator, CopyPath, kSeparator, SearchFile_Arch});

    QMenu* action = MakeMenu(MenuId::Action1);
    AddEntries(action, {AddFile, DellFile_Arch, kSeparator, Archiver, Restaure, SelfExtractor,
                        ModiEnTete, kSeparator, Voir_FichierArch});

    QMenu* scripts = MakeMenu(MenuId::Scripts1);
    // The Scripts menu's three fixed entries (this one, the separator and the heading) are what
    // Scripts1Click and ApplyCommandStates skip by starting at index 3.
    AddEntry(scripts, DellScript);
    scripts->addSeparator();
    // No slot is connected to this action; it serves as a heading for the listed scripts.
    QAction* available = scripts->addAction(QStringLiteral("Scripts disponibles :"));
    available->setObjectName(QStringLiteral("Scriptsdisponibles1"));

    QMenu* outils = MakeMenu(MenuId::Outils1);
    AddEntry(outils, Option1);

    QMenu* aide = MakeMenu(MenuId::Aide1);
    AddEntries(aide, {FileHelp, kSeparator, AProposde, kSeparator});
    QMenu* legend = NewMenu(aide, "Legende1", QStringLiteral("Légende"));
    aide->addMenu(legend);
    const char* const legendCaptions[] = {"Fichiers compressés", "Fichiers modifiés",
                                          "Fichiers inexistant", "Fichiers nouveaux"};
    // Four legend rows take ImageList1 pictures 0 to 3, paired with the four captions.
    for (int i = 0; i < 4; ++i) {
        QAction* item = legend->addAction(ImageList1[static_cast<std::size_t>(i)],
                                          QString::fromUtf8(legendCaptions[i]));
        item->setObjectName(QStringLiteral("Legende%1").arg(i));
    }

    // The bar menus are added only after all are built, in kMenus order; PopupArch is not
    // OnMenuBar and stays off the bar.
    for (const TMenuDef& def : kMenus)
        if (def.OnMenuBar)
            bar->addMenu(&TopMenu(def.Id));

    PopupArch = MakeMenu(MenuId::PopupArch);
    AddEntries(PopupArch, {SelectAll_Arch, SelectNone_Arch, kSeparator});
    AddSortEntries(PopupArch, "2");
    AddEntries(PopupArch, {kSeparator, AddFile, DellFile_Arch, kSeparator, Archiver, Restaure,
                           SelfExtractor, kSeparator, CopyPath, SearchFile_Arch, Voir_FichierArch});
    // The position arrives in the list's viewport coordinates, so it is mapped to the screen
    // through the viewport.
    platform::ui::ConnectGuarded(ListViewFile, &QWidget::customContextMenuRequested, this,
                                 [this](const QPoint& pos) {
                                     PopupArch->popup(ListViewFile->viewport()->mapToGlobal(pos));
                                 });
}

// Needs MakeMenu to have run for that id.
QMenu& TMainVandrel2002::TopMenu(MenuId menu) const {
    return *m_menus[static_cast<std::size_t>(menu)];
}

// Gives nullptr when the menu does not carry the command; RouteShortcut uses this to choose the
// menu a key belongs to.
QAction* TMainVandrel2002::MenuEntry(QMenu* menu, CommandId command) const {
    for (const Entry& e : m_entries)
        if (e.menu == menu && e.command == command)
            return e.entry;
    return nullptr;
}

// Keeps the rule's verdict in `own`, so a later SyncEntries does not re-enable an entry this
// menu's rule turned off.
void TMainVandrel2002::SetEntryEnabled(QMenu* menu, CommandId command, bool enabled) {
    for (Entry& e : m_entries)
        if (e.menu == menu && e.command == command) {
            e.own = enabled;
            e.entry->setEnabled(enabled && Command(command).isEnabled());
        }
}

// For example, when busy turns a command off, all its entries go off. When it comes back on, an
// entry whose `own` is false stays off.
void TMainVandrel2002::SyncEntries(CommandId command) {
    const bool enabled = Command(command).isEnabled();
    for (const Entry& e : m_entries)
        if (e.command == command)
            e.entry->setEnabled(e.own && enabled);
}

// Checks the entry in both sort submenus whose Tag equals SortColumn. A SortColumn other than 1 or
// 2 leaves none checked.
void TMainVandrel2002::SetSortChecks() {
    for (QAction* a : m_sortEntries)
        a->setChecked(a->property("Tag").toInt() == SortColumn);
}

// --- Enabling rules ---

void TMainVandrel2002::ApplyEnablingRules(MenuId menu) {
    // The rules see four facts: whether an archive is named, whether it exists on disk, the row
    // count and the selected count. A named archive that was deleted gives ArchiveNamed true and
    // ArchiveExists false.
    const std::string archive = ArchiveFile();
    TCommandContext context;
    context.ArchiveNamed = !archive.empty();
    // The short-circuit skips the disk check when no archive is named.
    context.ArchiveExists = context.ArchiveNamed && platform::FileExists(archive);
    context.Rows = m_listing.Count();
    context.Selected = m_listing.SelCount();
    const TEnabling enabling = EnablingOnOpen(menu, context);
    for (const TCommandDef& def : kCommands) {
        const auto i = static_cast<std::size_t>(def.Id);
        // A command verdict changes the command in every menu, through SyncEntries. An entry
        // verdict changes only this menu's entry. An unset verdict leaves the current state as it
        // is.
        if (enabling.Command[i])
            SetCommandFlag(def.Id, *enabling.Command[i]);
        if (enabling.Entry[i])
            SetEntryEnabled(&TopMenu(menu), def.Id, *enabling.Entry[i]);
    }
}

void TMainVandrel2002::Fichier1Click() {
    ApplyEnablingRules(MenuId::Fichier1);
}

void TMainVandrel2002::Edition1Click() {
    ApplyEnablingRules(MenuId::Edition1);
    SetSortChecks();
}

void TMainVandrel2002::Action1Click() {
    ApplyEnablingRules(MenuId::Action1);
    // Runs after the rule, so whatever ListViewFileClick sets is not overwritten by it.
    ListViewFileClick(this);
}

void TMainVandrel2002::PopupArchPopup() {
    ApplyEnablingRules(MenuId::PopupArch);
    SetSortChecks();
    ListViewFileClick(this);
}

// Rebuilt on every opening, so lists saved or deleted since the last opening appear as they are
// now.
void TMainVandrel2002::Scripts1Click() {
    QMenu* menu = &TopMenu(MenuId::Scripts1);
    const QList<QAction*> items = menu->actions();
    // The three fixed entries stay; the saved lists are listed afresh.
    for (qsizetype i = 3; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        // deleteLater defers deletion to the event loop, so an entry whose click is still being
        // handled is not destroyed under it.
        items[i]->deleteLater();
    }
    std::vector<std::string> names =
        autobackup::SavedSelectionLists(autobackup::ScriptFolder(m_exeDir));
    // Sorted because SavedSelectionLists returns the folder's own order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Drops the part ExtractFileExt returns. If it gives ".wnx" for "jour.wnx", the base is
        // "jour".
        const std::string base =
            name.substr(0, name.size() - platform::ExtractFileExt(name).size());
        QString caption = QStringLiteral("-  ") + platform::ui::FromFileName(base);
        // A single '&' would mark a mnemonic and vanish from the caption; doubled, it shows as
        // written.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* item = new QAction(ImageList1[7], caption, menu);
        item->setStatusTip(platform::ui::FromFileName(base));
        item->setData(QByteArray::fromStdString(name));
        // One operation at a time: a list cannot be started while another runs.
        item->setEnabled(!Busy());
        platform::ui::ConnectGuarded(item, &QAction::triggered, this,
                                     [this, item] { ScriptMenuItemClick(item); });
        menu->addAction(item);
    }
}

// --- Shortcut routing ---

QMenu* TMainVandrel2002::CommentMenu() {
    // The field's standard menu, whose caller owns it. An entry's key text is dropped when a
    // command uses the same key, so the menu does not show a key that reaches a command. For
    // example, "Copier\tCtrl+C" becomes "Copier" when a command's shortcut is Ctrl+C.
    QMenu* menu = EditComment->createStandardContextMenu();
    for (QAction* entry : menu->actions()) {
        // The field's entries carry their key after a tab.
        const qsizetype tab = entry->text().indexOf(u'\t');
        if (tab < 0)
            continue;
        // Parsed as native text, the form in which the label shows it.
        const QKeySequence key(entry->text().mid(tab + 1), QKeySequence::NativeText);
        for (const QAction* command : ActionList1->Actions())
            if (!command->shortcut().isEmpty() && command->shortcut() == key) {
                entry->setText(entry->text().left(tab));
                break;
            }
    }
    return menu;
}

// Returns false when no command has the key or no menu carries it. Returns true once a menu is
// found, even when its rule leaves the command off, so the key counts as handled.
bool TMainVandrel2002::RouteShortcut(const QKeySequence& key) {
    std::optional<CommandId> found;
    // The loop does not stop at a match, so when several commands share a key the last one in the
    // list wins.
    for (QAction* a : ActionList1->Actions())
        if (!a->shortcut().isEmpty() && a->shortcut() == key)
            found = ActionList1->IdOf(*a);
    if (!found)
        return false;
    const CommandId command = *found;
    QMenu* menu = nullptr;
    // With the list focused, the context menu's rule decides when that menu carries the command;
    // otherwise the bar menus are tried.
    if (ListViewFile->hasFocus() && MenuEntry(PopupArch, command)) {
        PopupArchPopup();
        menu = PopupArch;
    } else {
        // The first menu of the bar that carries the command, after its enabling rule.
        for (const TMenuDef& def : kMenus) {
            QMenu* top = &TopMenu(def.Id);
            if (!def.OnMenuBar || !MenuEntry(top, command))
                continue;
            menu = top;
            if (def.Opens)
                (this->*def.Opens)();
            break;
        }
    }
    if (!menu)
        return false;
    // Fires only when this menu's rule and the command both allow it, the same test a click on the
    // entry makes.
    for (const Entry& e : m_entries)
        if (e.menu == menu && e.command == command && e.own && Command(command).isEnabled()) {
            Command(command).trigger();
            break;
        }
    return true;
}
