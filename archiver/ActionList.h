#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>

class QAction;

// One command of the main window, as the command table stores it.
struct TActionDef {
    const char* Name;
    const char* Caption;
    const char* Shortcut; // portable text of QKeySequence, "" for none
    const char* Category;
    const char* Hint;
};

// The command table ActionList1, in its stored order.
inline constexpr std::array<TActionDef, 25> kActionDefs{{
    {"New_Arch", "Nouvelle archive", "Ctrl+N", "Fichier", "Créer une nouvelle archive"},
    {"Open_Arch", "Ouvrir une archive", "Ctrl+O", "Fichier", "Ouvrir une archive existante"},
    {"CloseAppli", "Quitter Vandrel", "Alt+X", "Fichier", "Quitter Vandrel"},
    {"Archiver", "Archiver", "F4", "Action", "Démarrer l'archivage"},
    {"Restaure", "Restaurer des fichiers", "F5", "Action", "Restaurer des fichiers"},
    {"SelfExtractor", "Créer une archive auto-extractible", "F6", "Action",
     "Créer une archive auto-extractible"},
    {"AddFile", "Ajouter des fichiers", "F2", "Action", "Ajouter le(s) fichier(s)"},
    {"DellFile_Arch", "Supprimer des fichiers", "F3", "Action",
     "Supprimer le(s) fichier(s) sélectionné(s)"},
    {"Voir_FichierArch", "Aperçu du fichier", "F7", "Action", "Aperçu du fichier"},
    {"SelectAll_Arch", "Sélectionner tout", "Ctrl+A", "Edition", ""},
    {"SelectNone_Arch", "Tout désélectionner", "", "Edition", ""},
    {"SaveText_Arch", "Enregistrer le contenu en texte", "", "Fichier",
     "Enregistrer le contenu de l'archive en texte"},
    {"SearchFile_Arch", "Rechercher un fichier dans l'archive", "Ctrl+F", "Edition",
     "Rechercher un fichier dans l'archive"},
    {"Print_Arch", "Imprimer le contenu", "Ctrl+I", "Fichier", ""},
    {"InvertSelect", "Inverser la sélection", "", "Edition", ""},
    {"FileHelp", "Aide", "F1", "Aide", ""},
    {"Option1", "Options", "F9", "Outils", ""},
    {"AProposde", "A propos de...", "", "Outils", "Info sur l'auteur"},
    {"DellScript", "Supprimer des scripts", "F8", "Script", ""},
    {"Close_Arch", "Fermer l'archive", "", "Fichier", ""},
    {"SaveAs_Arch", "Enregistrer l'archive sous...", "Ctrl+S", "Fichier", ""},
    {"Dell_Arch", "Supprimer l'archive", "", "Fichier", ""},
    {"Move_Arch", "Déplacer l'archive", "", "Fichier", ""},
    {"ModiEnTete", "Mettre à jour l'en-tête seulement", "", "Action", ""},
    {"CopyPath", "Copier le chemin de ce fichier", "", "Edition", ""},
}};

// The command table: one QAction per command, named after it, carrying caption, shortcut,
// hint and category (property "category"). The actions hold the commands' enabled flags;
// their shortcuts are only shown here, the main window routes the keys itself.
class TActionList : public QObject {
    Q_OBJECT
public:
    explicit TActionList(QObject* parent = nullptr);

    // nullptr for an unknown name.
    QAction* Find(const QString& name) const;
    QAction* operator[](const char* name) const;
    const QList<QAction*>& Actions() const { return m_actions; }

private:
    QList<QAction*> m_actions;
};
