#pragma once

#include <optional>
#include <string>

namespace autobackup {

// The automatic-backup settings of "Orlimet.cfg", shared by both programs: one section per key.
struct OrlimetSettings {
    std::string Auto_Arch;        // [Archive] the archive the unattended run updates
    std::string Auto_Script;      // [Script] the selection list added before the update
    bool Auto_Exec = false;       // [Execute] automatic backup on
    int FJour = 0;                // [Periode] 0 every day, 1 Monday ... 7 Sunday
    std::string FHeure = "20:00"; // [Heure] "hh:mm", or empty
};

inline constexpr const char* OrlimetCfgName = "Orlimet.cfg";

// ExeDir + "Orlimet.cfg".
std::string OrlimetCfgPath(const std::string& exeDir);

// The five keys, each with its default when missing; nullopt when the file does not exist, or
// is a link or another user's file in a folder others may write (callers then read nothing:
// the scheduler stays off, the dialogs start empty).
std::optional<OrlimetSettings> LoadOrlimetSettings(const std::string& cfgPath);

// The settings as either settings dialog shows them: nothing stored gives empty fields and an
// empty hour; a path that names no file shows empty, automatic backup then off; a day outside
// 0 to 7 shows as every day.
OrlimetSettings SettingsAsShown(const std::optional<OrlimetSettings>& stored);

// Writes the five keys in the order Auto_Arch, Auto_Script, Auto_Exec, FJour, FHeure, creating
// the file when missing. A failing write raises FileWriteError; the keys before it stay written.
void SaveOrlimetSettings(const std::string& cfgPath, const OrlimetSettings& settings);

} // namespace autobackup
