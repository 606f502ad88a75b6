// Runs the built archiver in its unattended mode inside a temporary program folder, and reads
// what it wrote with a reader of the archive layout of its own (byte offsets, zlib).
#include "common/TempDir.h"
#include "FileTimes.h"
#include "platform/RunFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Start passes this process's environment to the child, including the variables it sets with
// setenv just before spawning.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// --- The archive layout, as read and written here ---

constexpr std::size_t kHeaderSize = 102;
// Each record is 416 bytes and is followed by PackedSize bytes of member data; the record holds a
// name at 0 (up to 100 bytes), a path at 101 (up to 250), FileDate at 352, a type name at 356 (up
// to 50), Size at 408 and PackedSize at 412.
constexpr std::size_t kRecordSize = 416;
// The signature is stored as a length byte equal to its 17 characters, followed by the text;
// ReadArchive checks both.
const std::string kSignature = "[File Vandrel V1]";

// Path and Name are joined directly to give the full name that the tests use as a key, so Path
// carries its trailing slash.
struct Record {
    std::string Name, Path, TypeName;
    std::int32_t FileDate = 0, Size = 0, PackedSize = 0;
    std::string Data; // the member's bytes as stored
    std::string Raw;  // the 416 record bytes
};

// Reads four bytes as little-endian by folding from the highest byte down; for example FE FF FF FF
// gives -2.
std::int32_t Int32At(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// Writes the lowest byte first into bytes that already exist; b must already hold at least at + 4
// bytes.
void PutInt32(std::string& b, std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length byte is clamped to the field's capacity, so a damaged length cannot read into the
// next field; substr also stops at the end of b.
std::string ShortStringAt(const std::string& b, std::size_t at, std::size_t capacity) {
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(b[at]), capacity);
    return b.substr(at + 1, length);
}

// Overwrites the length byte and the text in place without cutting the text, so callers keep it
// within the field's capacity.
void PutShortString(std::string& b, std::size_t at, const std::string& text) {
    b[at] = static_cast<char>(text.size());
    b.replace(at + 1, text.size(), text);
}

// When Whole is false, Records holds the members read before the damage and nothing after it.
struct Archive {
    std::string Comment;
    std::vector<Record> Records;
    bool Whole = true; // every record and its data lay inside the file
};

// Returns nullopt only for a file shorter than the header or with a different signature; damage
// after the header still yields an Archive, with Whole set to false.
std::optional<Archive> ReadArchive(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    if (bytes.size() < kHeaderSize || static_cast<unsigned char>(bytes[0]) != kSignature.size() ||
        bytes.compare(1, kSignature.size(), kSignature) != 0)
        return std::nullopt;
    Archive archive;
    // The comment length byte is at 19, and up to 82 bytes of text follow it up to the header's
    // end.
    archive.Comment = ShortStringAt(bytes, 19, 82);
    std::size_t at = kHeaderSize;
    // Each pass consumes one record and its data; the loop ends with Whole still true only when at
    // lands exactly on the file's end.
    while (at < bytes.size()) {
        // Fewer than 416 bytes remain: a record cut short counts as damage and is not read.
        if (bytes.size() - at < kRecordSize) {
            archive.Whole = false;
            break;
        }
        Record r;
        r.Raw = bytes.substr(at, kRecordSize);
        r.Name = ShortStringAt(r.Raw, 0, 100);
        r.Path = ShortStringAt(r.Raw, 101, 250);
        r.FileDate = Int32At(r.Raw, 352);
        r.TypeName = ShortStringAt(r.Raw, 356, 50);
        r.Size = Int32At(r.Raw, 408);
        r.PackedSize = Int32At(r.Raw, 412);
        at += kRecordSize;
        // The sign is checked first so that the unsigned comparison cannot wrap; data reaching
        // past the file end is damage too.
        if (r.PackedSize < 0 || static_cast<std::size_t>(r.PackedSize) > bytes.size() - at) {
            archive.Whole = false;
            break;
        }
        r.Data = bytes.substr(at, static_cast<std::size_t>(r.PackedSize));
        at += r.Data.size();
        archive.Records.push_back(std::move(r));
    }
    return archive;
}

// One gzip member of the data, by zlib.
std::string Gzip(const std::string& data) {
    z_stream z{};
    // A windowBits value of 15 + 16 makes zlib write a gzip wrapper; deflateBound plus 32 bytes of
    // slack lets a single Z_FINISH call finish the stream, which the EXPECT checks.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out is the real compressed length, and the buffer is trimmed to it.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The member expanded by zlib's gzip reader; nullopt when it is no gzip data or fails its
// checks (gzread would pass plain bytes through, so that is told apart).
std::optional<std::string> Gunzip(const std::string& member, const std::string& scratch) {
    // gzopen works on a file, so the member goes through the scratch file, which each call
    // overwrites.
    std::ofstream(scratch, std::ios::binary) << member;
    gzFile in = gzopen(scratch.c_str(), "rb");
    if (!in)
        return std::nullopt;
    std::string out;
    char buffer[16384];
    int n = 0;
    // gzread returns 0 at the end and a negative value on an error or a failed check; that value
    // stays in n for the test below.
    while ((n = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    // gzdirect has to be asked before gzclose frees the handle.
    const bool direct = gzdirect(in) != 0;
    const bool failed = n < 0;
    gzclose(in);
    if (direct || failed)
        return std::nullopt;
    return out;
}

// MS-DOS packed local time; 0 outside 1980..2107, which the format cannot hold.
std::int32_t DosTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    const int year = tm.tm_year + 1900;
    // The 1975 file in the first test gets 0 here.
    if (year < 1980 || year > 2107)
        return 0;
    // For 2022-05-10 08:15:31 this gives year 42 << 25, month 5 << 21, day 10 << 16, hour 8 << 11,
    // minute 15 << 5 and 31 / 2 = 15, so an odd second is rounded down.
    const std::uint32_t v = (static_cast<std::uint32_t>(year - 1980) << 25) |
                            (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                            (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                            (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                            (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                            static_cast<std::uint32_t>(tm.tm_sec / 2);
    return static_cast<std::int32_t>(v);
}

// Folder becomes the record's Path and Name its Name, so Folder must end with its separator.
struct MemberDef {
    std::string Folder, Name, Content;
    std::int32_t FileDate;
};

// An archive written here byte by byte: header, then per member its record and gzip data.
void WriteArchive(const std::string& path, const std::vector<MemberDef>& members) {
    // The header starts zeroed, so the spare byte and the unused comment bytes are zero.
    std::string bytes(kHeaderSize, '\0');
    PutShortString(bytes, 0, kSignature);
    PutShortString(bytes, 19, "[01/01/2024] Sauvegarde");
    for (const MemberDef& m : members) {
        const std::string data = Gzip(m.Content);
        // Each record also starts zeroed; Size is the plain length and PackedSize the gzip length,
        // which is exactly the number of bytes that follow the record.
        std::string record(kRecordSize, '\0');
        PutShortString(record, 0, m.Name);
        PutShortString(record, 101, m.Folder);
        PutInt32(record, 352, m.FileDate);
        PutShortString(record, 356, "Document texte");
        PutInt32(record, 408, static_cast<std::int32_t>(m.Content.size()));
        PutInt32(record, 412, static_cast<std::int32_t>(data.size()));
        bytes += record + data;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// --- The program ---

class ProgramFolder {
public:
    // The program's folder comes from the environment, else from the compile-time define; any
    // early return leaves m_ready false, and SetUp then fails the test.
    ProgramFolder() {
        const char* bin = std::getenv("VANDREL_BIN_DIR");
#ifdef VANDREL_BIN_DIR_BUILT
        if (!bin || !*bin)
            bin = VANDREL_BIN_DIR_BUILT;
#endif
        if (!bin || !*bin)
            return;
        const fs::path built = fs::path(bin) / "Vandrel";
        std::error_code ec;
        fs::copy_file(built, m_dir / "Vandrel", ec);
        if (ec)
            return;
        // The owner gets read, write and execute on the copy whatever permissions it was copied
        // with; these filesystem calls throw on failure.
        fs::permissions(m_dir / "Vandrel", fs::perms::owner_all, fs::perm_options::add);
        fs::create_directories(m_dir / "Script");
        m_ready = true;
    }
    bool Ready() const {
        return m_ready;
    }
    const TempFolder& Dir() const {
        return m_dir;
    }

    // Starts "Vandrel args..." in the folder, headless; the exit code (128 + the signal that
    // ended it), or nullopt when it was still running after the time limit (it is then killed).
    std::optional<int> Run(const std::vector<std::string>& args) const {
        // Start has already recorded a failure to start; -1 is then returned as if it were an exit
        // code.
        const pid_t child = Start(args);
        if (child < 0)
            return -1;
        return Wait(child);
    }

    // Starts it without waiting; -1 when it cannot start.
    pid_t Start(const std::vector<std::string>& args) const {
        const std::string program = m_dir / "Vandrel";
        // argv[0] is the program path, followed by the given arguments.
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        // The argv pointers point into argStore's strings, which stay alive until posix_spawn has
        // returned.
        std::vector<char*> argv;
        for (std::string& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The archiver takes its window-class name: in a runtime folder of this test's own.
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);

        // Only the child starts in the program folder; this process keeps its own working
        // directory.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, m_dir.path().c_str());
        pid_t child = -1;
        const int err =
            posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return -1;
        }
        return child;
    }

    // Waits for a started program as Run does.
    static std::optional<int> Wait(pid_t child) {
        // Polls instead of blocking so that the two-minute limit can be kept; after SIGKILL a
        // blocking waitpid reaps the child so that no zombie is left.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A normal exit gives its code; a death by signal gives 128 plus the signal number, for
        // example 137 for SIGKILL (9), which the stop test compares with 128 + sig.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The lines are separated by CRLF, and the archive and list paths are inserted verbatim, so a
    // name holding a NUL reaches the file unchanged.
    void WriteCfg(const std::string& archive, const std::string& list) const {
        m_dir.write("Orlimet.cfg", "[Archive]\r\nAuto_Arch=" + archive +
                                       "\r\n[Script]\r\nAuto_Script=" + list +
                                       "\r\n[Execute]\r\nAuto_Exec=1\r\n[Periode]\r\nFJour=0\r\n"
                                       "[Heure]\r\nFHeure=20:00\r\n");
    }

private:
    // m_dir holds the copied program, its Script folder and its settings files; m_runtime is only
    // passed to the child as XDG_RUNTIME_DIR.
    TempFolder m_dir;
    TempFolder m_runtime;
    bool m_ready = false;
};

// Each test gets a fresh program folder and a fresh data folder; SetUp stops the test before its
// body runs when no program could be copied.
class UnattendedRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program.Ready())
            FAIL() << "no built Vandrel in VANDREL_BIN_DIR";
    }
    ProgramFolder program;
    TempFolder data;
};

// The fixed seed 42 means that every call with the same n returns the same bytes; random bytes
// barely shrink under gzip.
std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

} // namespace

TEST_F(UnattendedRun, AddsTheListToTheArchiveCarriesOverVanishedFilesAndEnds) {
    const std::string d = data.path();
    struct OnDisk {
        std::string name, content;
        std::time_t time;
    };
    // The times include a leap day, an even second just before midnight, and a 1975 date that
    // DosTime maps to 0.
    const OnDisk files[] = {
        {"docs/a.txt", "contenu de a", LocalTime(2022, 5, 10, 8, 15, 31)},
        {"docs/sous/b.bin", RandomBytes(70000), LocalTime(2023, 1, 2, 23, 59, 58)},
        {"docs/.cache", "cache", LocalTime(2021, 7, 14, 12, 0, 0)},
        {"seul.txt", "seul", LocalTime(2024, 2, 29, 6, 7, 8)},
        {"vieux.txt", "d'avant 1980", LocalTime(1975, 6, 1, 12, 0, 0)},
        {"garde.txt", "nouvelle version", LocalTime(2024, 3, 1, 10, 0, 0)},
    };
    // data.write returns the file's path, so each time is set after the content has been written.
    for (const OnDisk& f : files)
        SetTime(data.write(f.name, f.content), f.time);
    data.write("docs/.git/config", "hors de la sauvegarde");

    const std::string archive = d + "sauvegarde.qmz";
    // Both members carry the same FileDate; only ancien.txt has no file on disk, and garde.txt
    // holds an older content than the one on disk.
    const MemberDef vanished{d, "ancien.txt", "fichier disparu depuis", 0x50210000};
    WriteArchive(archive, {vanished, {d, "garde.txt", "ancienne version", 0x50210000}});
    const std::string before = ReadWholeFile(archive);
    // ancien.txt is written first, so its record starts right after the header.
    const std::size_t vanishedStart = kHeaderSize;

    const std::string list = program.Dir() / "Script/auto.wnx";
    // The list mixes CRLF, a bare LF and a last line with no line end, and absent.txt names no
    // file; none of these may stop the run or add a member.
    std::ofstream(list, std::ios::binary)
        << d + "docs/*.*\r\n" + d + "seul.txt\n" + d + "vieux.txt\r\n" + d + "absent.txt";
    program.WriteCfg(archive, list);

    const std::optional<int> code = program.Run({"/ORLIMET"});
    ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(fs::exists(program.Dir() / "Vandrel.cfg")) << "settings not written at the end";

    const std::optional<Archive> written = ReadArchive(archive);
    ASSERT_TRUE(written.has_value()) << "no archive signature";
    ASSERT_TRUE(written->Whole);
    std::map<std::string, const Record*> byPath;
    // The map key is Path + Name, and emplace fails on a repeated key, so a member stored twice is
    // reported.
    for (const Record& r : written->Records)
        EXPECT_TRUE(byPath.emplace(r.Path + r.Name, &r).second) << "twice: " << r.Path + r.Name;
    std::vector<std::string> paths;
    for (const auto& [path, record] : byPath)
        paths.push_back(path);
    // The map sorts its keys bytewise, so docs/.cache ('.' is 0x2E) comes before docs/a.txt, and
    // garde.txt comes after the docs/ entries.
    EXPECT_EQ(paths, (std::vector<std::string>{d + "ancien.txt", d + "docs/.cache",
                                               d + "docs/a.txt", d + "docs/sous/b.bin",
                                               d + "garde.txt", d + "seul.txt", d + "vieux.txt"}));

    for (const OnDisk& f : files) {
        SCOPED_TRACE(f.name);
        const std::string full = d + f.name;
        ASSERT_TRUE(byPath.count(full));
        // operator[] can only find here the key that the ASSERT above confirmed.
        const Record& r = *byPath[full];
        EXPECT_EQ(r.Name, fs::path(full).filename().string());
        EXPECT_EQ(r.Path, fs::path(full).parent_path().string() + "/");
        EXPECT_EQ(r.Size, static_cast<std::int32_t>(f.content.size()));
        // For vieux.txt, DosTime gives 0, so the record must hold 0.
        EXPECT_EQ(r.FileDate, DosTime(f.time));
        ASSERT_GE(r.Data.size(), 10u);
        // Each newly written member must begin with exactly these ten header bytes, not only with
        // the gzip magic.
        EXPECT_EQ(r.Data.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\0", 10));
        // The 70000 bytes of b.bin take several 16384-byte reads in Gunzip to come back.
        EXPECT_EQ(Gunzip(r.Data, data / "scratch.gz"), f.content);
    }
    // The vanished file's member is the old one, record and data byte for byte.
    const Record& carried = *byPath[d + "ancien.txt"];
    // Both Raw and Data must equal the original bytes, so the carried member was copied as stored
    // and not packed again.
    EXPECT_EQ(carried.Raw, before.substr(vanishedStart, kRecordSize));
    EXPECT_EQ(carried.Data, before.substr(vanishedStart + kRecordSize, carried.Data.size()));
    EXPECT_EQ(Gunzip(carried.Data, data / "scratch.gz"), vanished.Content);
}

TEST_F(UnattendedRun, AKernelFileThatNeverEndsInTheListIsPassedOverAndTheRunEnds) {
    const std::string d = data.path();
    data.write("a.txt", "contenu de a");
    const std::string archive = d + "sauvegarde.qmz";
    // With no members the archive is just its header, so the one expected record must come from
    // this run.
    WriteArchive(archive, {});
    const std::string list = program.Dir() / "Script/auto.wnx";
    // An entry whose reading never completes must not hold up the rest of the list: a.txt is still
    // stored, and the run has to end within Wait's two-minute limit.
    std::ofstream(list, std::ios::binary) << "/proc/self/pagemap\r\n" + d + "a.txt\r\n";
    program.WriteCfg(archive, list);

    const std::optional<int> code = program.Run({"/ORLIMET"});

    ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
    const std::optional<Archive> written = ReadArchive(archive);
    ASSERT_TRUE(written.has_value() && written->Whole);
    ASSERT_EQ(written->Records.size(), 1u);
    EXPECT_EQ(written->Records[0].Path + written->Records[0].Name, d + "a.txt");
}

TEST_F(UnattendedRun, DamagedArchiveIsLeftAsItWasAndTheJournalSaysSo) {
    const std::string d = data.path();
    data.write("docs/a.txt", "a");
    const std::string archive = d + "sauvegarde.qmz";
    WriteArchive(archive, {{d, "un.txt", "premier membre", 0x50210000},
                           {d, "deux.txt", "second membre", 0x50210000}});
    // The last member's data is cut short: its record claims more than the file holds.
    std::string bytes = ReadWholeFile(archive);
    // Dropping 3 bytes leaves the second member's PackedSize larger than what follows its record,
    // which ReadArchive reports as not Whole.
    bytes.resize(bytes.size() - 3);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

    const std::string list = program.Dir() / "Script/auto.wnx";
    std::ofstream(list, std::ios::binary) << d + "docs/*.*\r\n";
    program.WriteCfg(archive, list);
    const std::string journal = program.Dir() / "Script/Journal_Orlimet.txt";
    // The journal already holds a line; the run must append exactly one CRLF-ended line after it.
    std::ofstream(journal, std::ios::binary) << "- Exécution le lundi 01 janvier 2024 à 20:00\r\n";

    const std::optional<int> code = program.Run({"/ORLIMET"});
    ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
    // Status 1 for a damaged archive differs from the status 2 that the exit-status test expects
    // for missing inputs.
    EXPECT_EQ(*code, 1) << "the update did not complete";
    EXPECT_EQ(ReadWholeFile(archive), bytes);
    EXPECT_EQ(ReadWholeFile(journal),
              "- Exécution le lundi 01 janvier 2024 à 20:00\r\n"
              "======================= L'opération mentionnée ci-dessus a été annulée : l'archive "
              "est endommagée, elle n'a pas été modifiée =======================\r\n");
}

namespace {} // namespace

TEST_F(UnattendedRun, AKilledRunsFilesGoWithTheNextRunAndATerminatedRunLeavesNone) {
    const std::string d = data.path();
    // Vandrel.cfg below points the runs' temporary area here, so the test can watch what each run
    // creates.
    const std::string work = d + "travail/";
    fs::create_directory(work);
    // Big enough that the run is still compressing when it is stopped.
    for (const char* name : {"gros/1.bin", "gros/2.bin", "gros/3.bin"})
        data.write(name, RandomBytes(24u << 20));
    const std::string archive = d + "sauvegarde.qmz";
    WriteArchive(archive, {{d, "ancien.txt", "fichier disparu depuis", 0x50210000}});
    const std::string before = ReadWholeFile(archive);
    const std::string list = program.Dir() / "Script/auto.wnx";
    std::ofstream(list, std::ios::binary) << d + "gros/*.*\r\n";
    program.WriteCfg(archive, list);
    // Written after WriteCfg; it holds only the temporary folder setting.
    program.Dir().write("Vandrel.cfg", "[Application]\r\ntemporary=" + work + "\r\n");
    // Another run that goes on meanwhile: its folder is not to be touched.
    platform::RunFolder live(work);
    // liveName is the entry that must be the only one left in work once the stopped and finished
    // runs are gone.
    const std::string liveName = fs::path(live.Path()).parent_path().filename().string();

    // SIGKILL comes first and SIGTERM second, because the SIGTERM round expects the folder left by
    // the killed run to be gone.
    for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "terminated");
        // Only entries that are new since this snapshot count as this round's run.
        const std::set<std::string> earlier = NamesIn(work);
        const pid_t child = program.Start({"/ORLIMET"});
        ASSERT_GT(child, 0);
        // Until the run has begun its new archive, in a folder of its own or not.
        bool compressing = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Polls every millisecond for up to two minutes; a new entry whose name starts with
        // sauvegarde.qmz, or a new folder holding sauvegarde.qmz.new, means that the new archive
        // has been started.
        while (!compressing && std::chrono::steady_clock::now() < limit) {
            for (const std::string& name : NamesIn(work))
                compressing = compressing || (!earlier.count(name) &&
                                              (name.starts_with("sauvegarde.qmz") ||
                                               fs::exists(work + name + "/sauvegarde.qmz.new")));
            if (!compressing)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(child, sig);
        const std::optional<int> code = ProgramFolder::Wait(child);
        ASSERT_TRUE(code.has_value());
        // When the run ended before the signal or did not die by it, the code differs from 128 +
        // sig, and the whole test is skipped, later rounds included.
        if (!compressing || *code != 128 + sig)
            GTEST_SKIP() << "the run ended before it could be stopped";
        // A stopped run must leave the archive byte for byte as it was.
        EXPECT_EQ(ReadWholeFile(archive), before);
        if (sig == SIGKILL) {
            // Nothing ran at the kill: its folder stays until the next run.
            EXPECT_EQ(NamesIn(work).size(), 2u);
        } else {
            // The killed run's folder went at the start of this one, this one's at its end.
            EXPECT_EQ(NamesIn(work), std::set<std::string>{liveName});
        }
    }

    // Let run to its end, the run writes the archive and leaves nothing of its own.
    const std::optional<int> code = program.Run({"/ORLIMET"});
    ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
    EXPECT_EQ(*code, 0);
    const std::optional<Archive> written = ReadArchive(archive);
    ASSERT_TRUE(written.has_value());
    // Four records: ancien.txt carried over plus the three files under gros/.
    EXPECT_EQ(written->Records.size(), 4u);
    EXPECT_EQ(NamesIn(work), std::set<std::string>{liveName});
    // The live run's folder keeps only its lock file, so none of the runs wrote in it.
    EXPECT_EQ(NamesIn(live.Path()),
              std::set<std::string>{std::string(platform::RunFolder::kLockName)});
}

TEST_F(UnattendedRun, WorkFolderThatCannotSafelyHoldTheRunsFolderFallsBackToTheSystemsOne) {
    const std::string d = data.path();
    data.write("docs/a.txt", "contenu de a");
    const std::string open = d + "ouvert/";
    fs::create_directory(open);
    // Replacing with perms::all gives mode 0777, so other users may write in the folder.
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    const std::string system = d + "systeme/";
    fs::create_directory(system);
    const std::string list = program.Dir() / "Script/auto.wnx";
    std::ofstream(list, std::ios::binary) << d + "docs/a.txt\r\n";
    const std::string archive = d + "sauvegarde.qmz";
    program.WriteCfg(archive, list);
    const struct {
        const char* what;
        std::string folder;
    } cases[] = {
        {"a file system that takes no folder", "/proc/"},
        {"another one", "/sys/"},
        {"others may write in it", open},
        {"a name holding a NUL", d + "docs" + std::string("\0/", 2)},
    };
    // The child reads TMPDIR through environ; the earlier value is kept so that it can be restored
    // after the loop.
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string saved = savedTmp ? savedTmp : "";
    ::setenv("TMPDIR", system.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh empty archive for each case, so the single expected record comes from this
        // case's run.
        WriteArchive(archive, {});
        program.Dir().write("Vandrel.cfg", "[Application]\r\ntemporary=" + c.folder + "\r\n");
        const std::set<std::string> docs = NamesIn(d + "docs");

        const std::optional<int> code = program.Run({"/ORLIMET"});
        ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
        EXPECT_EQ(*code, 0);
        const std::optional<Archive> written = ReadArchive(archive);
        ASSERT_TRUE(written.has_value());
        ASSERT_EQ(written->Records.size(), 1u) << "the backup was not made";
        EXPECT_EQ(written->Records[0].Name, "a.txt");
        // No case may leave anything in either candidate folder.
        EXPECT_TRUE(NamesIn(open).empty());
        EXPECT_TRUE(NamesIn(system).empty());
        // The listing of docs is unchanged, so the name cut at its NUL (docs/) got nothing either.
        EXPECT_EQ(NamesIn(d + "docs"), docs);
    }
    if (savedTmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(UnattendedRun, ExitStatusIsZeroOnlyWhenTheArchiveWasUpdated) {
    const std::string d = data.path();
    data.write("docs/a.txt", "contenu de a");
    const std::string archive = d + "sauvegarde.qmz";
    const std::string list = program.Dir() / "Script/auto.wnx";
    const struct {
        const char* what;
        bool cfg;
        std::string archiveName;
        bool archive;
        bool list;
        int status;
    } cases[] = {
        {"updated", true, archive, true, true, 0},
        {"no Orlimet.cfg", false, archive, true, true, 2},
        {"no archive", true, archive, false, true, 2},
        {"no list", true, archive, true, false, 2},
        // The name cut at the NUL is the archive's, but the name as written names no file.
        {"an archive name holding a NUL", true, archive + std::string("\0junk", 5), true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three inputs are removed first, so no file from an earlier case carries over.
        fs::remove(archive);
        fs::remove(list);
        fs::remove(program.Dir() / "Orlimet.cfg");
        if (c.archive)
            WriteArchive(archive, {});
        if (c.list)
            std::ofstream(list, std::ios::binary) << d + "docs/a.txt\r\n";
        if (c.cfg)
            program.WriteCfg(c.archiveName, list);
        // A snapshot is taken only when the case has an archive.
        const std::string before = c.archive ? ReadWholeFile(archive) : std::string();

        const std::optional<int> code = program.Run({"/ORLIMET"});
        ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
        EXPECT_EQ(*code, c.status);
        // A missing archive must not be created by the run.
        EXPECT_EQ(fs::exists(archive), c.archive);
        // A run that fails must leave an existing archive byte-identical.
        if (c.archive && c.status != 0) {
            EXPECT_EQ(ReadWholeFile(archive), before);
        }
    }
}

// An archive kept in a folder that the list reaches through a link: run after run, it holds
// the files beside it and never a copy of itself.
TEST_F(UnattendedRun, TheArchiveReachedThroughALinkIsNeverStoredInItself) {
    const std::string d = data.path();
    const std::string archive = d + "real/sauvegarde.qmz";
    data.write("real/doc.txt", "contenu du document");
    WriteArchive(archive, {});
    // The link points at the real folder; vers-archive.qmz points at the archive itself.
    ASSERT_EQ(::symlink((d + "real").c_str(), (d + "link").c_str()), 0);
    ASSERT_EQ(::symlink(archive.c_str(), (d + "vers-archive.qmz").c_str()), 0);
    const std::string list = program.Dir() / "Script/auto.wnx";
    // Three entries reach the archive: the wildcard through the link, the archive named through
    // the link, and the link to the archive.
    std::ofstream(list, std::ios::binary)
        << d + "link/*.*\r\n" + d + "link/sauvegarde.qmz\r\n" + d + "vers-archive.qmz\r\n";
    program.WriteCfg(archive, list);

    // Three runs, so a copy stored by one run would show up in the next as a second record.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::optional<int> code = program.Run({"/ORLIMET"});
        ASSERT_TRUE(code.has_value()) << "Vandrel did not end by itself";
        EXPECT_EQ(*code, 0);
        const std::optional<Archive> written = ReadArchive(archive);
        ASSERT_TRUE(written.has_value());
        ASSERT_TRUE(written->Whole);
        ASSERT_EQ(written->Records.size(), 1u);
        // The member keeps the path as listed, through link/, not real/.
        EXPECT_EQ(written->Records[0].Path + written->Records[0].Name, d + "link/doc.txt");
        EXPECT_EQ(Gunzip(written->Records[0].Data, data / "scratch.gz"), "contenu du document");
    }
}
