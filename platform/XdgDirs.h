#pragma once

#include <cstddef>
#include <string>

// The user's folders by the freedesktop base-directory and user-dirs rules. Every folder
// returned ends with "/"; "" when it cannot be found.
namespace platform {

// Home folder: $HOME, else the password database.
std::string HomeFolder();
// The home folder of this user in the password database, whatever $HOME says.
std::string PasswordHomeFolder();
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

// The longest path a local socket can be bound to (sun_path less its terminating zero).
inline constexpr std::size_t MaxSocketPath = 107;

// The user's private runtime folder, where this user's programs meet (the update lock, the
// window-class sockets): a real folder of this user, closed to group and others, so that
// nobody else can create, replace or squat a name in it. The first that qualifies of:
// 1. $XDG_RUNTIME_DIR, when it is an absolute path to a real folder (not a link) of this user
//    with no access for group or others; one that is not is passed over and left as it is.
// 2. CacheHome() + "vandrel/run/". The cache folder is made 0700 when missing (its parent must
//    exist) and must be this user's and not writable by others; "vandrel" and "run" are made
//    0700 when missing and must be real folders of this user. One of ours that is open to
//    group or others is closed to them, and what others put in it meanwhile is removed.
// 3. The same under ~/.cache when $XDG_CACHE_HOME failed step 2, then under the password
//    database's home when $HOME names another folder (a home that is someone else's, as
//    under sudo, fails step 2).
// "" when none does: nothing is then put anywhere shared.
std::string RuntimeFolder();
// Opens the runtime folder for the *at calls (O_DIRECTORY, O_CLOEXEC), checked through the
// descriptor itself; sets `folder` to its path. -1 with errno set when there is none.
int OpenRuntimeFolder(std::string& folder);
// A path of at most MaxSocketPath bytes by which the local socket `name` of the runtime folder
// is bound and reached: the folder followed by the name; when that is too long, the same entry
// through "/proc/self/fd/<n>/", n being a descriptor of the folder that the process keeps
// open (the folder stays the same private one; every process has its own n). "" when there
// is no runtime folder or the name alone is too long.
std::string RuntimeSocketPath(const std::string& name);

} // namespace platform
