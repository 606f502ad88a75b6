/*
 * Sets up the application object of both programs. The constructor registers the font
 * substitutions, sets the forms' default font and installs Qt's French catalogue together with a
 * table of texts the catalogue lacks, all owned by the application. Every event then passes
 * through notify, which hands it to DeliverShowingErrors, so an exception thrown by a handler
 * opens the error box and the event loop goes on.
 */
#include "platform/ui/VandrelApplication.h"

#include "platform/ui/ErrorBox.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace platform::ui {

namespace {

// Texts of Qt's dialogs that its French catalogue leaves in English. Asked after the catalogue,
// so that a catalogue that has them wins.
class QtFrenchGaps : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Looks up the exact (context, source) pair in a fixed table and ignores the disambiguation
    // and plural count; an unmatched pair gives an empty string, which leaves the text to other
    // translators or to its English source.
    QString translate(const char* context, const char* source, const char*, int) const override {
        static const struct {
            const char* context;
            const char* source;
            const char* french;
        } kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "Dossier"},
            {"QAbstractFileIconProvider", "Drive", "Lecteur"},
            {"QPrintSettingsOutput", "Double Sided Printing", "Impression recto verso"},
            {"QPrintSettingsOutput", "Off", "Désactivée"},
            {"QPrintSettingsOutput", "Long side binding", "Reliure sur le bord long"},
            {"QPrintSettingsOutput", "Short side binding", "Reliure sur le bord court"},
            {"QPrintSettingsOutput",
             "Specify pages or ranges separated by commas. Ranges are specified by two numbers "
             "separated by a hyphen. E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
             "Indiquez des pages ou des étendues séparées par des virgules ; une étendue est "
             "faite de deux numéros séparés par un tiret. Par exemple, 3,5-7,9 imprime les "
             "pages 3, 5, 6, 7 et 9."},
            {"QPrintPropertiesDialog", "Printer Properties", "Propriétés de l'imprimante"},
            {"QPrintPropertiesWidget", "Advanced", "Avancé"},
            {"QPrintPropertiesWidget", "There are conflicts in some options. Please fix them.",
             "Certaines options sont en conflit. Corrigez-les."},
        };
        // strcmp on a null pointer is undefined, so a call without context or source gets the
        // empty answer.
        if (!context || !source)
            return {};
        // For example, context "QPrintSettingsOutput" with source "Off" gives "Désactivée"; the
        // literals are UTF-8, hence fromUtf8.
        for (const auto& text : kTexts)
            if (std::strcmp(context, text.context) == 0 && std::strcmp(source, text.source) == 0)
                return QString::fromUtf8(text.french);
        return {};
    }

    // Nothing is ever loaded into this translator, so it reports itself as not empty to keep
    // callers that check isEmpty from passing it over.
    bool isEmpty() const override { return false; }
};

} // namespace

bool DeliverShowingErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        // The exception travels as exception_ptr, so the error box receives it whatever its type.
        ShowErrorBox(std::current_exception());
        return false;
    }
}

VandrelApplication::VandrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    MapFormFonts();
    setFont(FormFont());
    InstallQtFrench(this);
}

bool VandrelApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverShowingErrors([&] { return QApplication::notify(receiver, event); });
}

bool InstallQtFrench(QObject* owner) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(owner);
    // qtbase holds the widgets' dialogs, the print dialogs and the standard buttons.
    if (!translator->load(QStringLiteral("qtbase_fr"), folder)) {
        delete translator;
        return false;
    }
    // The translator installed last is asked first.
    QCoreApplication::installTranslator(new QtFrenchGaps(owner));
    // Installing the catalogue after the gap table makes it answer first; swapping the two lines
    // would let the table override wording the catalogue has.
    QCoreApplication::installTranslator(translator);
    return true;
}

void MapFormFonts() {
    static const struct {
        const char* named;
        const char* shown;
    } kFonts[] = {
        {"MS Sans Serif", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
    };
    for (const auto& font : kFonts) {
        const QString named = QString::fromLatin1(font.named);
        const QString shown = QString::fromLatin1(font.shown);
        // Checked first, so repeated calls leave each substitution list as it is.
        if (!QFont::substitutes(named).contains(shown))
            QFont::insertSubstitution(named, shown);
    }
}

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    // A pixel size, not a point size, so the height does not follow the screen's dots-per-inch
    // setting; the style hint gives a sans-serif when neither the family nor its substitute
    // exists.
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace platform::ui
