#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A settings file of sections and "key=value" lines, read and written by the rules of the
// private-profile functions: sections and keys are found without regard to case; a value is
// everything after the "=", cut at 2047 bytes; a default applies only to a missing key.
// A file is read by the rule it is written by: where another user could have put it (a link, or
// a file not this user's, in a folder others may write) it reads as missing.
// Each write rereads the file, replaces the value in place or adds the key at the end of its
// section (a new section at the end of the file) and replaces the file whole, CR LF after
// every line. Reads are served from one copy of the file, read again once it has changed.
// Between BeginBatch and CommitBatch the writes are held in memory and reach the file together,
// in one replacement.
class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string& FileName() const { return m_fileName; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Decimal, or hexadecimal behind "0x"; blanks around it and a sign allowed. The default for
    // a missing key, a number out of range or a text that is not wholly one number.
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    // Read as an integer: non-zero is true.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Raise FileWriteError ("Impossible d'écrire dans %s") when the file cannot be written (in a
    // batch, CommitBatch does); the file is then as it was.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // "1" or "0".
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // From here the writes are collected (a refused value still raises at once) and the reads
    // see them; one batch at a time. CommitBatch applies them in their order to the file as it is
    // then, whatever another writer did meanwhile, and replaces it once; with no write it touches
    // nothing. A failure raises FileWriteError and leaves the file as it was. Either way the batch
    // ends.
    void BeginBatch();
    void CommitBatch();
    // Forgets the collected writes.
    void DiscardBatch();
    bool Batching() const { return m_batching; }

    // A batch for a scope: discarded unless committed.
    class Batch {
    public:
        explicit Batch(IniFile& ini) : m_ini(ini) { m_ini.BeginBatch(); }
        ~Batch() {
            if (m_ini.Batching())
                m_ini.DiscardBatch();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void Commit() { m_ini.CommitBatch(); }

    private:
        IniFile& m_ini;
    };

    static constexpr std::size_t MaxValueLength = 2047;

private:
    struct PendingWrite {
        std::string section, key, value;
    };

    // What tells one version of the file from the next (every write renames a new file in).
    struct Identity {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Identity&) const = default;
    };

    const std::vector<std::string>& currentLines() const;
    // The lines the reads go by: the file's, with the writes of a batch applied.
    const std::vector<std::string>& readLines() const;
    // The file's lines as they are now, for a write.
    std::vector<std::string> linesForWrite() const;
    void replaceWith(const std::vector<std::string>& lines);

    std::string m_fileName;
    mutable bool m_loaded = false;
    mutable Identity m_identity;
    mutable std::vector<std::string> m_lines;
    bool m_batching = false;
    std::vector<PendingWrite> m_pending;
    mutable std::vector<std::string> m_batchLines;
};

} // namespace platform
