/*
 * Writes synthetic archives for timing loads, each member an entry followed by 24 bytes of data.
 * The second variant also creates a file on disk for each member, with content size and date
 * matching the entry.
 */
#pragma once

#include "engine/ArchiveFormat.h"
#include "platform/FileStream.h"

#include "platform/DosDate.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utime.h>

// An archive of many small members spread over 250 folders, for timing loads.
inline void WriteBenchArchive(const std::string& path, int members) {
    platform::FileStream out(path, platform::OpenMode::Create);
    WriteArchiveHeader(out, "Banc d'essai");
    const std::string data(24, 'x');
    TArchiveEntry entry;
    for (int i = 0; i < members; ++i) {
        entry.SetName("fichier" + std::to_string(i) + ".txt");
        // i % 250 spreads the members over 250 folders; for example, member 251 goes to
        // "dossier1/".
        entry.SetPath("/home/banc/dossier" + std::to_string(i % 250) + "/");
        // The low part of the date steps through 28 values as i grows.
        entry.SetFileDate(0x58210000 + (i % 28));
        entry.SetTypeName("Document texte");
        entry.SetSize(1000 + i);
        // The packed size equals the 24 bytes written after the entry.
        entry.SetPackedSize(static_cast<std::int32_t>(data.size()));
        WriteArchiveEntry(out, entry);
        out.Write(data.data(), data.size());
    }
    out.Close();
}

// The same members, with a file on disk for each below root (ending in "/"), dated as stored:
// the load finds every one of them there and unchanged.
inline void WriteBenchArchiveOfFiles(const std::string& path, int members,
                                     const std::string& root) {
    constexpr std::time_t kDate = 1591950600; // 12 June 2020, 10:30
    // value_or(0) stores 0 when the conversion gives no value.
    const std::int32_t packed = platform::TimeToDosDateTime(kDate).value_or(0);
    platform::FileStream out(path, platform::OpenMode::Create);
    WriteArchiveHeader(out, "Banc d'essai");
    const std::string data(24, 'x');
    TArchiveEntry entry;
    const utimbuf times{kDate, kDate};
    for (int i = 0; i < members; ++i) {
        const std::string folder = root + "dossier" + std::to_string(i % 250) + "/";
        const std::string name = "fichier" + std::to_string(i) + ".txt";
        // The first 250 members are the first to reach each folder, so every folder is created
        // before it is used.
        if (i < 250)
            std::filesystem::create_directories(folder);
        // The one-byte content matches SetSize(1), and utime sets both times to kDate so the
        // stored date matches the file.
        std::ofstream(folder + name) << "x";
        ::utime((folder + name).c_str(), &times);
        entry.SetName(name);
        entry.SetPath(folder);
        entry.SetFileDate(packed);
        entry.SetTypeName("Document texte");
        entry.SetSize(1);
        entry.SetPackedSize(static_cast<std::int32_t>(data.size()));
        WriteArchiveEntry(out, entry);
        out.Write(data.data(), data.size());
    }
    out.Close();
}
