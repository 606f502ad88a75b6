/*
 * Reads the five Orlimet.cfg keys through platform::IniFile, each falling back to OrlimetSettings'
 * defaults. SettingsAsShown turns what was stored into what the dialogs display, and
 * SaveOrlimetSettings writes the keys back. Load only reports whether a stored file exists;
 * normalising is left to SettingsAsShown.
 */
#include "autobackup/OrlimetSettings.h"

#include "platform/FileSys.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

#include <cerrno>

namespace autobackup {

std::string OrlimetCfgPath(const std::string& exeDir) {
    return platform::IncludeTrailingPathDelimiter(exeDir) + OrlimetCfgName;
}

std::optional<OrlimetSettings> LoadOrlimetSettings(const std::string& cfgPath) {
    // Read as it is written: what another user could have put there is no file of settings.
    std::string text;
    // Only ENOENT from this read gives nullopt. The text read is not used; the values come from
    // IniFile below.
    if (platform::ReadFileForRewrite(cfgPath, text) == ENOENT)
        return std::nullopt;
    const platform::IniFile ini(cfgPath);
    // A default-built struct supplies each missing key's value, such as "20:00" for FHeure.
    const OrlimetSettings defaults;
    OrlimetSettings s;
    s.Auto_Arch = ini.ReadString("Archive", "Auto_Arch", defaults.Auto_Arch);
    s.Auto_Script = ini.ReadString("Script", "Auto_Script", defaults.Auto_Script);
    s.Auto_Exec = ini.ReadBool("Execute", "Auto_Exec", defaults.Auto_Exec);
    s.FJour = ini.ReadInteger("Periode", "FJour", defaults.FJour);
    s.FHeure = ini.ReadString("Heure", "FHeure", defaults.FHeure);
    return s;
}

OrlimetSettings SettingsAsShown(const std::optional<OrlimetSettings>& stored) {
    OrlimetSettings s;
    if (stored)
        s = *stored;
    else
        s.FHeure.clear(); // "20:00" only stands in for a key missing from an existing file
    // A path naming no file shows empty; the next check then turns automatic backup off.
    if (!platform::FileExists(s.Auto_Arch))
        s.Auto_Arch.clear();
    if (!platform::FileExists(s.Auto_Script))
        s.Auto_Script.clear();
    if (s.Auto_Arch.empty() || s.Auto_Script.empty())
        s.Auto_Exec = false;
    // For example, FJour 9 or -1 shows as 0 (every day); 0 to 7 pass unchanged.
    if (s.FJour < 0 || s.FJour > 7)
        s.FJour = 0;
    return s;
}

void SaveOrlimetSettings(const std::string& cfgPath, const OrlimetSettings& settings) {
    platform::IniFile ini(cfgPath);
    ini.WriteString("Archive", "Auto_Arch", settings.Auto_Arch);
    ini.WriteString("Script", "Auto_Script", settings.Auto_Script);
    ini.WriteBool("Execute", "Auto_Exec", settings.Auto_Exec);
    ini.WriteInteger("Periode", "FJour", settings.FJour);
    ini.WriteString("Heure", "FHeure", settings.FHeure);
}

} // namespace autobackup
