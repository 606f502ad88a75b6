/*
 * Defines the main window's command table, with one entry per CommandId giving its caption,
 * shortcut, category, hint, handler and enabling rule. A compile-time check makes sure each entry
 * sits at its enum position. TActionList creates one QAction per entry in that same order, so a
 * list index equals a CommandId. EnablingOnOpen evaluates, for the menu being opened, only the
 * rules that name that menu, and fills only the flags those rules set.
 */
#include "archiver/window/ActionList.h"

#include "archiver/window/Main.h"

#include <QAction>
#include <QKeySequence>

using M = TMainVandrel2002;

namespace {

using enum MenuId;
using C = TCommandContext;

// The rules' conditions, named as they read.
constexpr bool Named(const C& c) {
    return c.ArchiveNamed;
}
constexpr bool OnDisk(const C& c) {
    return c.ArchiveExists;
}
constexpr bool HasRows(const C& c) {
    return c.Rows > 0;
}
constexpr bool NamedWithRows(const C& c) {
    // Each condition reads only the context snapshot taken as the menu opens; Rows counts listing
    // rows, not selected ones.
    return c.ArchiveNamed && c.Rows > 0;
}
constexpr bool OnDiskWithRows(const C& c) {
    return c.ArchiveExists && c.Rows > 0;
}
constexpr bool HasSelection(const C& c) {
    return c.Selected > 0;
}
constexpr bool OneSelected(const C& c) {
    return c.Selected == 1;
}

// No rule disables the command.
constexpr TEnableRule kAlways{};

// The popup sets the command; the Action menu only its own entry.
constexpr TEnableRule PopupCommandActionEntry(bool (*enabled)(const C&)) {
    // Opening PopupArch sets the command's own flag, which covers all its entries and its
    // shortcut, while opening Action1 changes only the Action menu's entry. For example, with no
    // archive named, opening the popup disables Archiver outright, but opening Action1 only greys
    // its entry there.
    return {enabled, InMenus({PopupArch}), InMenus({Action1})};
}
// The listed menus each set the command's flag when they open; no menu sets an entry alone.
constexpr TEnableRule CommandIn(bool (*enabled)(const C&), std::initializer_list<MenuId> menus) {
    return {enabled, InMenus(menus), 0};
}
// Only that menu's entry is set, and the command's own flag is left untouched. For DellFile_Arch
// with nothing selected, opening Action1 greys the entry, but the flag keeps whatever value it
// had.
constexpr TEnableRule EntryIn(bool (*enabled)(const C&), MenuId menu) {
    return {enabled, 0, InMenus({menu})};
}

} // namespace

// Entries must follow CommandId order. kAlways has a null Enabled, so EnablingOnOpen skips such
// commands. The trailing true is RunsWhileBusy, which is set only for CloseAppli and FileHelp.
constexpr std::array<TCommandDef, kCommandCount> kCommands{{
    {CommandId::New_Arch, "New_Arch", "Nouvelle archive", "Ctrl+N", "Fichier",
     "Créer une nouvelle archive", &M::New_ArchExecute, kAlways},
    {CommandId::Open_Arch, "Open_Arch", "Ouvrir une archive", "Ctrl+O", "Fichier",
     "Ouvrir une archive existante", &M::Open_ArchExecute, kAlways},
    {CommandId::CloseAppli, "CloseAppli", "Quitter Vandrel", "Alt+X", "Fichier", "Quitter Vandrel",
     &M::CloseAppliExecute, kAlways, true},
    {CommandId::Archiver, "Archiver", "Archiver", "F4", "Action", "Démarrer l'archivage",
     &M::ArchiverExecute, PopupCommandActionEntry(Named)},
    {CommandId::Restaure, "Restaure", "Restaurer des fichiers", "F5", "Action",
     "Restaurer des fichiers", &M::RestaureExecute, PopupCommandActionEntry(OnDiskWithRows)},
    {CommandId::SelfExtractor, "SelfExtractor", "Créer une archive auto-extractible", "F6",
     "Action", "Créer une archive auto-extractible", &M::SelfExtractorExecute,
     PopupCommandActionEntry(OnDiskWithRows)},
    {CommandId::AddFile, "AddFile", "Ajouter des fichiers", "F2", "Action",
     "Ajouter le(s) fichier(s)", &M::AddFileExecute, PopupCommandActionEntry(Named)},
    {CommandId::DellFile_Arch, "DellFile_Arch", "Supprimer des fichiers", "F3", "Action",
     "Supprimer le(s) fichier(s) sélectionné(s)", &M::DellFile_ArchExecute,
     EntryIn(HasSelection, Action1)},
    {CommandId::Voir_FichierArch, "Voir_FichierArch", "Aperçu du fichier", "F7", "Action",
     "Aperçu du fichier", &M::Voir_FichierArchExecute, EntryIn(OneSelected, Action1)},
    {CommandId::SelectAll_Arch, "SelectAll_Arch", "Sélectionner tout", "Ctrl+A", "Edition", "",
     &M::SelectAll_ArchExecute, CommandIn(HasRows, {Edition1, PopupArch})},
    {CommandId::SelectNone_Arch, "SelectNone_Arch", "Tout désélectionner", "", "Edition", "",
     &M::SelectNone_ArchExecute, CommandIn(HasSelection, {Edition1, PopupArch})},
    {CommandId::SaveText_Arch, "SaveText_Arch", "Enregistrer le contenu en texte", "", "Fichier",
     "Enregistrer le contenu de l'archive en texte", &M::SaveText_ArchExecute,
     CommandIn(NamedWithRows, {Fichier1})},
    {CommandId::SearchFile_Arch, "SearchFile_Arch", "Rechercher un fichier dans l'archive",
     "Ctrl+F", "Edition", "Rechercher un fichier dans l'archive", &M::SearchFile_ArchExecute,
     EntryIn(HasRows, Edition1)},
    {CommandId::Print_Arch, "Print_Arch", "Imprimer le contenu", "Ctrl+I", "Fichier", "",
     &M::Print_ArchExecute, CommandIn(NamedWithRows, {Fichier1})},
    {CommandId::InvertSelect, "InvertSelect", "Inverser la sélection", "", "Edition", "",
     &M::InvertSelectExecute, CommandIn(HasSelection, {Edition1, PopupArch})},
    {CommandId::FileHelp, "FileHelp", "Aide", "F1", "Aide", "", &M::FileHelpExecute, kAlways, true},
    {CommandId::Option1, "Option1", "Options", "F9", "Outils", "", &M::Option1Execute, kAlways},
    {CommandId::AProposde, "AProposde", "A propos de...", "", "Outils", "Info sur l'auteur",
     &M::AProposdeExecute, kAlways},
    {CommandId::DellScript, "DellScript", "Supprimer des scripts", "F8", "Script", "",
     &M::DellScriptExecute, kAlways},
    {CommandId::Close_Arch, "Close_Arch", "Fermer l'archive", "", "Fichier", "",
     &M::Close_ArchExecute, CommandIn(Named, {Fichier1})},
    {CommandId::SaveAs_Arch, "SaveAs_Arch", "Enregistrer l'archive sous...", "Ctrl+S", "Fichier",
     "", &M::SaveAs_ArchExecute, CommandIn(OnDisk, {Fichier1})},
    {CommandId::Dell_Arch, "Dell_Arch", "Supprimer l'archive", "", "Fichier", "",
     &M::Dell_ArchExecute, CommandIn(OnDisk, {Fichier1})},
    {CommandId::Move_Arch, "Move_Arch", "Déplacer l'archive", "", "Fichier", "",
     &M::Move_ArchExecute, CommandIn(OnDisk, {Fichier1})},
    {CommandId::ModiEnTete, "ModiEnTete", "Mettre à jour l'en-tête seulement", "", "Action", "",
     &M::ModiEnTeteExecute, CommandIn(OnDisk, {Action1})},
    {CommandId::CopyPath, "CopyPath", "Copier le chemin de ce fichier", "", "Edition", "",
     &M::CopyPathExecute, CommandIn(OneSelected, {Edition1, PopupArch})},
}};

// CommandDef and the action list index the table by the enum.
static_assert([] {
    // Compares each entry's Id with its position; one out of place makes the lambda return false,
    // and the static_assert then stops the build.
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (static_cast<std::size_t>(kCommands[i].Id) != i)
            return false;
    return true;
}());

TActionList::TActionList(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ActionList1"));
    // Actions are appended in table order, so the index in m_actions equals the CommandId, which
    // operator[] and IdOf rely on.
    for (const TCommandDef& def : kCommands) {
        auto* action = new QAction(QString::fromUtf8(def.Caption), this);
        action->setObjectName(QString::fromUtf8(def.Name));
        // PortableText parses text such as "Ctrl+N" independently of locale; an empty string gives
        // an empty sequence, meaning no shortcut.
        action->setShortcut(
            QKeySequence(QString::fromUtf8(def.Shortcut), QKeySequence::PortableText));
        // The table's actions never sit in a widget, so their shortcuts never fire by
        // themselves; keys go through the window's menu routing.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The same hint serves as tooltip and status tip, so an empty hint leaves both empty.
        action->setToolTip(QString::fromUtf8(def.Hint));
        action->setStatusTip(QString::fromUtf8(def.Hint));
        action->setProperty("category", QString::fromUtf8(def.Category));
        m_actions.append(action);
    }
}

CommandId TActionList::IdOf(const QAction& action) const {
    // The result is meaningful only for this table's actions: any other action gives indexOf -1,
    // which is no valid command.
    return static_cast<CommandId>(m_actions.indexOf(&action));
}

TEnabling EnablingOnOpen(MenuId menu, const TCommandContext& context) {
    // Every slot starts as nullopt, meaning the menu leaves that flag alone.
    TEnabling out;
    for (const TCommandDef& def : kCommands) {
        const TEnableRule& rule = def.Rule;
        // Commands with no rule keep nullopt in both arrays, so opening a menu never changes their
        // state.
        if (!rule.Enabled)
            continue;
        const auto i = static_cast<std::size_t>(def.Id);
        // The rule is evaluated separately for each flag it sets. For Archiver with a named
        // archive, opening PopupArch yields Command[Archiver] = true, while opening Action1 yields
        // Entry[Archiver] = true.
        if (HasMenu(rule.SetsCommand, menu))
            out.Command[i] = rule.Enabled(context);
        if (HasMenu(rule.SetsEntry, menu))
            out.Entry[i] = rule.Enabled(context);
    }
    return out;
}
