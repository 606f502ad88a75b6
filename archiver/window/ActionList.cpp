#include "archiver/window/ActionList.h"

#include "archiver/window/Main.h"

#include <QAction>
#include <QKeySequence>

using M = TMainVandrel2002;

constexpr std::array<TCommandDef, kCommandCount> kCommands{{
    {CommandId::New_Arch, "New_Arch", "Nouvelle archive", "Ctrl+N", "Fichier",
     "Créer une nouvelle archive", &M::New_ArchExecute},
    {CommandId::Open_Arch, "Open_Arch", "Ouvrir une archive", "Ctrl+O", "Fichier",
     "Ouvrir une archive existante", &M::Open_ArchExecute},
    {CommandId::CloseAppli, "CloseAppli", "Quitter Vandrel", "Alt+X", "Fichier", "Quitter Vandrel",
     &M::CloseAppliExecute, true},
    {CommandId::Archiver, "Archiver", "Archiver", "F4", "Action", "Démarrer l'archivage",
     &M::ArchiverExecute},
    {CommandId::Restaure, "Restaure", "Restaurer des fichiers", "F5", "Action",
     "Restaurer des fichiers", &M::RestaureExecute},
    {CommandId::SelfExtractor, "SelfExtractor", "Créer une archive auto-extractible", "F6",
     "Action", "Créer une archive auto-extractible", &M::SelfExtractorExecute},
    {CommandId::AddFile, "AddFile", "Ajouter des fichiers", "F2", "Action",
     "Ajouter le(s) fichier(s)", &M::AddFileExecute},
    {CommandId::DellFile_Arch, "DellFile_Arch", "Supprimer des fichiers", "F3", "Action",
     "Supprimer le(s) fichier(s) sélectionné(s)", &M::DellFile_ArchExecute},
    {CommandId::Voir_FichierArch, "Voir_FichierArch", "Aperçu du fichier", "F7", "Action",
     "Aperçu du fichier", &M::Voir_FichierArchExecute},
    {CommandId::SelectAll_Arch, "SelectAll_Arch", "Sélectionner tout", "Ctrl+A", "Edition", "",
     &M::SelectAll_ArchExecute},
    {CommandId::SelectNone_Arch, "SelectNone_Arch", "Tout désélectionner", "", "Edition", "",
     &M::SelectNone_ArchExecute},
    {CommandId::SaveText_Arch, "SaveText_Arch", "Enregistrer le contenu en texte", "", "Fichier",
     "Enregistrer le contenu de l'archive en texte", &M::SaveText_ArchExecute},
    {CommandId::SearchFile_Arch, "SearchFile_Arch", "Rechercher un fichier dans l'archive",
     "Ctrl+F", "Edition", "Rechercher un fichier dans l'archive", &M::SearchFile_ArchExecute},
    {CommandId::Print_Arch, "Print_Arch", "Imprimer le contenu", "Ctrl+I", "Fichier", "",
     &M::Print_ArchExecute},
    {CommandId::InvertSelect, "InvertSelect", "Inverser la sélection", "", "Edition", "",
     &M::InvertSelectExecute},
    {CommandId::FileHelp, "FileHelp", "Aide", "F1", "Aide", "", &M::FileHelpExecute, true},
    {CommandId::Option1, "Option1", "Options", "F9", "Outils", "", &M::Option1Execute},
    {CommandId::AProposde, "AProposde", "A propos de...", "", "Outils", "Info sur l'auteur",
     &M::AProposdeExecute},
    {CommandId::DellScript, "DellScript", "Supprimer des scripts", "F8", "Script", "",
     &M::DellScriptExecute},
    {CommandId::Close_Arch, "Close_Arch", "Fermer l'archive", "", "Fichier", "",
     &M::Close_ArchExecute},
    {CommandId::SaveAs_Arch, "SaveAs_Arch", "Enregistrer l'archive sous...", "Ctrl+S", "Fichier",
     "", &M::SaveAs_ArchExecute},
    {CommandId::Dell_Arch, "Dell_Arch", "Supprimer l'archive", "", "Fichier", "",
     &M::Dell_ArchExecute},
    {CommandId::Move_Arch, "Move_Arch", "Déplacer l'archive", "", "Fichier", "",
     &M::Move_ArchExecute},
    {CommandId::ModiEnTete, "ModiEnTete", "Mettre à jour l'en-tête seulement", "", "Action", "",
     &M::ModiEnTeteExecute},
    {CommandId::CopyPath, "CopyPath", "Copier le chemin de ce fichier", "", "Edition", "",
     &M::CopyPathExecute},
}};

// CommandDef and the action list index the table by the enum.
static_assert([] {
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (static_cast<std::size_t>(kCommands[i].Id) != i)
            return false;
    return true;
}());

TActionList::TActionList(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ActionList1"));
    for (const TCommandDef& def : kCommands) {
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

CommandId TActionList::IdOf(const QAction& action) const {
    return static_cast<CommandId>(m_actions.indexOf(&action));
}
