#pragma once

#include <string>

// The user's folders by the freedesktop base-directory and user-dirs rules. Every folder
// returned ends with "/"; "" when it cannot be found.
namespace platform {

// Home folder: $HOME, else the password database.
std::string HomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config/
std::string ConfigHome();
// $XDG_DATA_HOME when absolute, else ~/.local/share/
std::string DataHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache/
std::string CacheHome();
// The autostart folder: ConfigHome() + "autostart/" (it may not exist yet).
std::string AutostartFolder();
// A folder of user-dirs.dirs by its key without prefix and suffix ("DESKTOP" for
// XDG_DESKTOP_DIR, "DOCUMENTS", "MUSIC"...), "$HOME" expanded; "" when the file or key is
// missing.
std::string UserDir(const std::string& key);

} // namespace platform
