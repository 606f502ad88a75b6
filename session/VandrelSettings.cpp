/*
 * Reads and writes the archiver's settings through an INI file beside the program. Loading takes
 * each key from its section and falls back on the struct's own initial value. Saving writes every
 * key inside one batch, so the file is replaced once. The column widths are stored under keys
 * built from the column index.
 */
#include "session/VandrelSettings.h"

#include "platform/FileSys.h"
#include "platform/IniFile.h"

#include <exception>

namespace {

// Column 0 gives "A_Col0" and column 5 gives "A_Col5". Load and save build the same key, so the
// two stay paired.
std::string ColumnKey(int column) {
    return "A_Col" + std::to_string(column);
}

} // namespace

std::string VandrelCfgPath(const std::string& exeDir) {
    return platform::IncludeTrailingPathDelimiter(exeDir) + VandrelCfgName;
}

VandrelSettings LoadVandrelSettings(const std::string& cfgPath, const std::string& defaultTemp) {
    const platform::IniFile ini(cfgPath);
    VandrelSettings s;
    s.WidthSize = ini.ReadInteger("Window", "WidthSize", s.WidthSize);
    s.HeightSize = ini.ReadInteger("Window", "HeightSize", s.HeightSize);
    // The work folder falls back on defaultTemp rather than on the struct, whose temporary starts
    // empty.
    s.temporary = ini.ReadString("Application", "temporary", defaultTemp);
    for (int i = 0; i < VandrelSettings::ColumnCount; ++i)
        s.A_Col[i] = ini.ReadInteger("List", ColumnKey(i), s.A_Col[i]);
    s.Tri = ini.ReadInteger("List", "Tri", s.Tri);
    s.DateComment = ini.ReadBool("Application", "DateComment", s.DateComment);
    return s;
}

void SaveVandrelSettings(const std::string& cfgPath, const VandrelSettings& settings) {
    platform::IniFile ini(cfgPath);
    // One replacement of the file for all the keys, instead of one per key.
    ini.BeginBatch();
    // Keeps the first failure so that CommitBatch still runs after a write has thrown.
    std::exception_ptr error;
    try {
        ini.WriteInteger("Window", "WidthSize", settings.WidthSize);
        ini.WriteInteger("Window", "HeightSize", settings.HeightSize);
        ini.WriteString("Application", "temporary", settings.temporary);
        for (int i = 0; i < VandrelSettings::ColumnCount; ++i)
            ini.WriteInteger("List", ColumnKey(i), settings.A_Col[i]);
        ini.WriteInteger("List", "Tri", settings.Tri);
        ini.WriteBool("Application", "DateComment", settings.DateComment);
    } catch (...) {
        error = std::current_exception();
    }
    // A refused value leaves the keys written before it, as key-by-key writes did.
    try {
        ini.CommitBatch();
    } catch (...) {
        // A commit failure is raised only when no write failed before it; otherwise the earlier
        // error is the one rethrown.
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}
