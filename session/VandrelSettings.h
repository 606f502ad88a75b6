#pragma once

#include <array>
#include <string>

// The archiver's own settings, "Vandrel.cfg" beside the program: the window's outer size, the
// work folder, the date in the comment, and the listing's column widths and sort key.
struct VandrelSettings {
    static constexpr int ColumnCount = 6;

    int WidthSize = 640; // [Window] the outer width and height
    int HeightSize = 480;
    std::string temporary;   // [Application] the work folder TempDir
    bool DateComment = true; // [Application] a new update's comment starts with the date
    std::array<int, ColumnCount> A_Col{100, 150, 60, 80, 120, 60}; // [List] A_Col0 to A_Col5
    int Tri = 1;                                                   // [List] the sort key SortColumn
};

inline constexpr const char* VandrelCfgName = "Vandrel.cfg";

// ExeDir + "Vandrel.cfg".
std::string VandrelCfgPath(const std::string& exeDir);

// Every key with its default when missing, a missing file giving every default; the work
// folder's default is defaultTemp.
VandrelSettings LoadVandrelSettings(const std::string& cfgPath, const std::string& defaultTemp);

// Writes every key, in the order WidthSize, HeightSize, temporary, A_Col0 to A_Col5, Tri,
// DateComment, with one replacement of the file (created when missing). A refused value or a
// failing write raises FileWriteError; the keys before a refused value are written all the same.
void SaveVandrelSettings(const std::string& cfgPath, const VandrelSettings& settings);
