/*
 * Reads and writes the program's settings in an INI file beside the executable. OrlimetCfgPath
 * builds the file's path, LoadOrlimetSettings fills each field from its own section and key, and
 * SaveOrlimetSettings writes the fields under the same sections and keys.
 */
#include "platform/OrlimetSettings.h"

#include "platform/FileSys.h"
#include "platform/IniFile.h"

namespace platform {

std::string OrlimetCfgPath(const std::string& exeDir)
{
    return IncludeTrailingPathDelimiter(exeDir) + OrlimetCfgName;
}

std::optional<OrlimetSettings> LoadOrlimetSettings(const std::string& cfgPath)
{
    // A missing file gives nullopt rather than defaults, so callers can tell a never-saved
    // configuration from a saved one.
    if (!FileExists(cfgPath))
        return std::nullopt;
    const IniFile ini(cfgPath);
    // A default-built value gives the fallback for each key absent from the file.
    const OrlimetSettings defaults;
    OrlimetSettings s;
    s.Auto_Arch = ini.ReadString("Archive", "Auto_Arch", defaults.Auto_Arch);
    s.Auto_Script = ini.ReadString("Script", "Auto_Script", defaults.Auto_Script);
    s.Auto_Exec = ini.ReadBool("Execute", "Auto_Exec", defaults.Auto_Exec);
    s.FJour = ini.ReadInteger("Periode", "FJour", defaults.FJour);
    s.FHeure = ini.ReadString("Heure", "FHeure", defaults.FHeure);
    return s;
}

void SaveOrlimetSettings(const std::string& cfgPath, const OrlimetSettings& settings)
{
    IniFile ini(cfgPath);
    ini.WriteString("Archive", "Auto_Arch", settings.Auto_Arch);
    ini.WriteString("Script", "Auto_Script", settings.Auto_Script);
    ini.WriteBool("Execute", "Auto_Exec", settings.Auto_Exec);
    ini.WriteInteger("Periode", "FJour", settings.FJour);
    ini.WriteString("Heure", "FHeure", settings.FHeure);
}

} // namespace platform
