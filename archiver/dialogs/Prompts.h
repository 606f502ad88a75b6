#pragma once

#include "platform/MessageService.h"

#include <functional>
#include <string>

// The questions that several commands ask, each worded in one place.

// Before a command writes over an existing file, shown as `shown` (its name or its path):
// "Le fichier < shown > existe déjà,\rEcraser le fichier ?", Yes or Cancel. True for Yes.
bool ConfirmOverwrite(const std::string& shown);

// The add dialog's and the text export's wording of that question: "... existe déjà !\r
// remplacer le fichier existant ?", Yes or No. True for Yes.
bool ConfirmReplace(const std::string& shown);

// "Le contenue de la liste a changé,\rvoulez-vous archiver les changements ?", or when the
// program is quitting "... les changements avant de quitter Vandrel ?"; Yes, No or Cancel.
platform::ModalResult AskArchiveChanges(bool quitting = false);

// The archive-first prompt of the commands that leave the archive: asked only when
// listChanged; Yes runs archive first. False when the user cancelled the command.
bool AskArchiveFirst(bool listChanged, const std::function<void()>& archive);
