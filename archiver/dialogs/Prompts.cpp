/*
 * Wraps the shared questions in platform::MessageDlg calls, turning each answer into a bool or
 * passing the three-way result on. AskArchiveFirst builds on AskArchiveChanges in its non-quitting
 * form, so the two always share their wording.
 */
#include "archiver/dialogs/Prompts.h"

using platform::ModalResult;
using platform::MsgType;

namespace {

// The shared opening of both overwrite prompts; each caller appends its own punctuation and
// question after it.
std::string AlreadyThere(const std::string& shown) {
    return "Le fichier < " + shown + " > existe déjà";
}

} // namespace

bool ConfirmOverwrite(const std::string& shown) {
    return platform::MessageDlg(AlreadyThere(shown) + ",\rEcraser le fichier ?",
                                MsgType::Information,
                                platform::mbYes | platform::mbCancel) == ModalResult::Yes;
}

bool ConfirmReplace(const std::string& shown) {
    return platform::MessageDlg(AlreadyThere(shown) + " !\rremplacer le fichier existant ?",
                                MsgType::Confirmation, platform::mbYesNo) == ModalResult::Yes;
}

ModalResult AskArchiveChanges(bool quitting) {
    const std::string text =
        std::string("Le contenue de la liste a changé,\rvoulez-vous archiver les changements") +
        (quitting ? " avant de quitter Vandrel ?" : " ?");
    return platform::MessageDlg(text, MsgType::Confirmation, platform::mbYesNoCancel);
}

bool AskArchiveFirst(bool listChanged, const std::function<void()>& archive) {
    if (!listChanged)
        return true;
    const ModalResult answer = AskArchiveChanges();
    if (answer == ModalResult::Yes)
        archive();
    // Any answer other than Yes or No, Cancel included, returns false so the caller drops its
    // command; No goes on without archiving.
    return answer == ModalResult::Yes || answer == ModalResult::No;
}
