#pragma once

#include "engine/ArchiveFormat.h"
#include "platform/FileStream.h"

#include <string>

// An archive of many small members spread over 250 folders, for timing loads.
inline void WriteBenchArchive(const std::string& path, int members) {
    platform::FileStream out(path, platform::OpenMode::Create);
    WriteArchiveHeader(out, "Banc d'essai");
    const std::string data(24, 'x');
    TArchiveEntry entry;
    for (int i = 0; i < members; ++i) {
        entry.SetName("fichier" + std::to_string(i) + ".txt");
        entry.SetPath("/home/banc/dossier" + std::to_string(i % 250) + "/");
        entry.SetFileDate(0x58210000 + (i % 28));
        entry.SetTypeName("Document texte");
        entry.SetSize(1000 + i);
        entry.SetPackedSize(static_cast<std::int32_t>(data.size()));
        WriteArchiveEntry(out, entry);
        out.Write(data.data(), data.size());
    }
    out.Close();
}
