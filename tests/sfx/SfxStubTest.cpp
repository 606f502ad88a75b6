// Runs the built stub for real: programs are put together here (stub, archive, stub size) and
// extract into temporary folders.
#include "common/GzipMembers.h"
#include "common/SmallDisk.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The stub is taken from VANDREL_BIN_DIR when that variable is set and non-empty, otherwise from
// the path SFX_STUB_BUILT compiled into the test.
std::string StubPath() {
    const char* bin = std::getenv("VANDREL_BIN_DIR");
    if (bin != nullptr && *bin != '\0')
        return std::string(bin) + "/sfx.bin";
    return SFX_STUB_BUILT;
}

// Member data as an independent writer makes it: zlib's gzip file writer, in memory.
std::string GzipOf(const std::string& data) {
    // The stream is written into an anonymous in-memory file. gzdopen gets a duplicate descriptor,
    // so gzclose closes only that one and fd stays open to read the result back.
    const int fd = ::memfd_create("member.gz", MFD_CLOEXEC);
    gzFile gz = ::gzdopen(::dup(fd), "wb6");
    if (!data.empty())
        ::gzwrite(gz, data.data(), static_cast<unsigned>(data.size()));
    ::gzclose(gz);
    // Seeking to the end measures what gzclose flushed; pread then reads it from offset 0 without
    // depending on the file position.
    std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    const ssize_t got = ::pread(fd, out.data(), out.size(), 0);
    ::close(fd);
    // A failed or empty read yields an empty string rather than a negative size.
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// One archive member as the stub should restore it: the folder and name as stored, and content as
// it should read after extraction.
struct Member {
    std::string folder;
    std::string name;
    std::string content;
    // The stored data, when not the gzip of content (damaged data).
    std::optional<std::string> stored;
    // A damaged size field.
    std::optional<std::int32_t> packedSize;
};

// Builds an archive in memory: the header, then for each member its fixed-size entry followed at
// once by its data. Size is the content's length and packed size the stored data's length unless
// packedSize overrides it; with stored set, size still comes from content, so the two can
// disagree.
std::string ArchiveOf(const std::vector<Member>& members) {
    const TArchiveHeader header = MakeArchiveHeader("test");
    std::string bytes(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size());
    for (const Member& m : members) {
        const std::string data = m.stored.value_or(GzipOf(m.content));
        TArchiveEntry e;
        e.SetName(m.name);
        e.SetPath(m.folder);
        e.SetSize(static_cast<std::int32_t>(m.content.size()));
        e.SetPackedSize(m.packedSize.value_or(static_cast<std::int32_t>(data.size())));
        bytes.append(reinterpret_cast<const char*>(e.Bytes.data()), e.Bytes.size());
        bytes += data;
    }
    return bytes;
}

// Four bytes, lowest first: 70000 (0x11170) becomes 70 11 01 00. MakeProgram appends the stub's
// size in this form.
std::string LittleEndian32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// The stub, then the archive, then the stub's size (or a trailer given by the test).
std::string MakeProgram(const TempFolder& tmp, const std::string& archive,
                        std::optional<std::string> trailer = std::nullopt) {
    const std::string stub = ReadWholeFile(StubPath());
    // The program is the stub's bytes, then the archive, then by default the stub's length, which
    // tells the stub where the archive begins. A given trailer replaces that length, and an empty
    // one leaves none.
    const std::string program = tmp.write(
        "prog/extract.exe",
        stub + archive + trailer.value_or(LittleEndian32(static_cast<std::uint32_t>(stub.size()))));
    ::chmod(program.c_str(), 0755);
    return program;
}

struct RunResult {
    // -1 stays when the stub ended by a signal, as it then has no exit status.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// How a run of the stub is set up or disturbed.
struct StubRun {
    // No file the stub writes may grow past this size (writes fail with EFBIG).
    std::optional<rlim_t> fileSizeLimit;
    // At most this many open descriptors.
    std::optional<rlim_t> descriptorLimit;
    // Runs on the first processors only (as `taskset` sets it).
    std::optional<int> processors;
    // Sent to the stub after delay.
    int signal = 0;
    // Only used when signal is non-zero.
    std::chrono::microseconds delay{0};
    // Run as this other user (the test runs as root).
    std::optional<uid_t> user;
};

// tempFolder, when given, is the stub's TMPDIR.
RunResult RunStub(const TempFolder& tmp, const std::string& program,
                  const std::vector<std::string>& args, const std::string& workingFolder,
                  const std::optional<std::string>& tempFolder = std::nullopt,
                  const StubRun& how = {}) {
    // The child's output goes to files under prog/, which MakeProgram created; they are read back
    // after the stub ends.
    const std::string outFile = tmp / "prog/stdout.txt";
    const std::string errFile = tmp / "prog/stderr.txt";
    const pid_t pid = ::fork();
    // Child: each setting is applied to this process before execv, so the stub inherits it. Exit
    // codes 126, 125 and 127 mark a failed chdir, user switch and exec, all before the stub ran.
    if (pid == 0) {
        if (::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing
        // the stub.
        if (how.fileSizeLimit) {
            const rlimit limit{*how.fileSizeLimit, *how.fileSizeLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (tempFolder)
            ::setenv("TMPDIR", tempFolder->c_str(), 1);
        // Allows processors 0 to n-1 only; with 2, the stub runs on the first two.
        if (how.processors) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int i = 0; i < *how.processors; ++i)
                CPU_SET(i, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
        // Supplementary groups are dropped and the group changed before the user, since after
        // setresuid the process has no right left to change its groups.
        if (how.user &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(*how.user, *how.user, *how.user) != 0 ||
             ::setresuid(*how.user, *how.user, *how.user) != 0))
            ::_exit(125);
        // Opened after the user switch, so that user must be able to create files in prog/; the
        // test that switches users gives prog/ to it.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        // The descriptor limit is set after the redirection, so opening the output files never
        // meets it.
        if (how.descriptorLimit) {
            const rlimit limit{*how.descriptorLimit, *how.descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // argv[0] is the program path, then the given arguments, ended by the null pointer execv
        // requires.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The signal goes after the delay whether or not the stub has finished; an ended child stays
    // unreaped until waitpid, so kill cannot reach another process.
    if (how.signal != 0) {
        std::this_thread::sleep_for(how.delay);
        ::kill(pid, how.signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadWholeFile(outFile);
    r.err = ReadWholeFile(errFile);
    return r;
}

// Every entry below a folder (files and folders), relative to it.

std::string RandomBytes(std::size_t n) {
    // A fixed seed makes every call with the same n give the same bytes, so contents are
    // repeatable; random bytes hardly compress.
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

TEST(SfxStub, ExtractsTheStoredTreeByteForByte) {
    TempFolder tmp;
    // Covers a folder holding a space, the root folder "/" and an empty file; 200000 random bytes
    // make a large, nearly incompressible member.
    const std::vector<Member> members = {
        {"/home/u/docs/", "lettre.txt", "Bonjour,\r\nà bientôt.\r\n"},
        {"/home/u/docs/photos 2024/", "image.bin", RandomBytes(200000)},
        {"/", "racine.txt", "à la racine"},
        {"/home/u/", "vide", ""},
    };
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    // An existing file is replaced whole.
    tmp.write("out/home/u/docs/lettre.txt", std::string(5000, 'x'));

    // The output folder is the only argument, and the working folder is tmp.
    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const Member& m : members) {
        // Paths are out + stored folder + name, so "/" and "racine.txt" land at out/racine.txt.
        const std::string file = tmp / ("out" + m.folder + m.name);
        EXPECT_EQ(ReadWholeFile(file), m.content) << file;
        // The printed name drops the folder's leading slash: "/home/u/docs/" with "lettre.txt"
        // prints as home/u/docs/lettre.txt.
        EXPECT_NE(r.out.find("Extrait : " + m.folder.substr(1) + m.name + "\n"), std::string::npos)
            << r.out;
    }
    // Nothing else: no half-expanded part and no temporary gzip file left beside the members.
    EXPECT_EQ(EntriesBelow(tmp / "out"),
              (std::set<std::string>{"home", "home/u", "home/u/vide", "home/u/docs",
                                     "home/u/docs/lettre.txt", "home/u/docs/photos 2024",
                                     "home/u/docs/photos 2024/image.bin", "racine.txt"}));
    EXPECT_NE(r.out.find("4 fichier(s) extrait(s)"), std::string::npos) << r.out;
}

TEST(SfxStub, ExtractsIntoTheCurrentFolderByDefault) {
    TempFolder tmp;
    const std::string program = MakeProgram(tmp, ArchiveOf({{"/data/", "a.txt", "contenu"}}));
    fs::create_directories(tmp / "here");

    // With no argument, extraction goes below the stub's working folder, here/.
    const RunResult r = RunStub(tmp, program, {}, tmp / "here");

    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(tmp / "here/data/a.txt"), "contenu");
}

TEST(SfxStub, RefusesNamesThatLeadOutsideTheFolder) {
    // Each name escapes through .. in the name, in the folder or at the folder's end, or is empty.
    const std::vector<Member> unsafe = {
        {"/data/", "../evil.txt", "x"},
        {"/data/", "..", "x"},
        {"/../../", "evil.txt", "x"},
        {"a/../../", "evil.txt", "x"},
        {"/data/..", "evil.txt", "x"},
        {"/data/", "sub/../../../evil.txt", "x"},
        {"/data/", "", "x"},
    };
    for (const Member& bad : unsafe) {
        SCOPED_TRACE(bad.folder + " | " + bad.name);
        TempFolder tmp;
        // The refused member is framed by good ones: the walk goes on past it.
        const std::string program = MakeProgram(
            tmp, ArchiveOf({{"/data/", "avant.txt", "1"}, bad, {"/data/", "apres.txt", "2"}}));
        // The output folder lies three levels below tmp, so a name climbing two or three levels
        // still lands inside tmp and would show in the full listing below.
        fs::create_directories(tmp / "deep/er/out");

        const RunResult r = RunStub(tmp, program, {tmp / "deep/er/out"}, tmp.path());

        // One refused member makes the run exit with 1, yet both members around it are extracted.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("n'est pas valide"), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(tmp / "deep/er/out/data/avant.txt"), "1");
        EXPECT_EQ(ReadWholeFile(tmp / "deep/er/out/data/apres.txt"), "2");
        std::set<std::string> expected = {"prog",
                                          "prog/extract.exe",
                                          "prog/stdout.txt",
                                          "prog/stderr.txt",
                                          "deep",
                                          "deep/er",
                                          "deep/er/out",
                                          "deep/er/out/data",
                                          "deep/er/out/data/avant.txt",
                                          "deep/er/out/data/apres.txt"};
        // The listing of all of tmp shows that nothing was written outside the output folder.
        EXPECT_EQ(EntriesBelow(tmp.path()), expected);
    }
}

TEST(SfxStub, ReportsADamagedOrMissingArchive) {
    const std::string good = ArchiveOf({{"/d/", "a.txt", "premier"}, {"/d/", "b.txt", "second"}});
    // Offset of the second entry: the header, the first entry and the first member's gzip data.
    // Keeping only 100 bytes past it cuts the second record while the first stays whole.
    const std::size_t secondRecord =
        kArchiveHeaderSize + kArchiveEntrySize + GzipOf("premier").size();
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> trailer;
        bool firstExtracted;
    };
    std::string badSignature = good;
    // Alters the header's second byte, which this case treats as part of the signature.
    badSignature[1] = 'f';
    std::string cutRecord = good.substr(0, secondRecord + 100);
    std::string dataPastEnd = good;
    // Dropping the last three bytes cuts the final member's data, so its packed size reaches past
    // the file's end.
    dataPastEnd.resize(dataPastEnd.size() - 3);
    // firstExtracted is true only where the damage lies after the first member, which the stub
    // restores before meeting it.
    const std::vector<Case> cases = {
        {"no archive at all", "", std::string(), false},
        {"size pointing past the end", good, LittleEndian32(0x7FFFFFF0), false},
        {"size pointing into the stub", good, LittleEndian32(16), false},
        {"signature changed", badSignature, std::nullopt, false},
        {"record cut short", cutRecord, std::nullopt, true},
        {"data running past the end", dataPastEnd, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string program = MakeProgram(tmp, c.archive, c.trailer);

        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(fs::exists(tmp / "out/d/a.txt"), c.firstExtracted);
        // The second member is never restored, whatever the damage.
        EXPECT_FALSE(fs::exists(tmp / "out/d/b.txt"));
    }
}

TEST(SfxStub, ADamagedMemberLeavesTheExistingFileAlone) {
    TempFolder tmp;
    // The stored data is the first half of a valid gzip stream, so decompression fails partway;
    // content is empty because only the stored bytes matter here.
    const std::string gz = GzipOf(RandomBytes(50000));
    Member broken{"/d/", "a.bin", "", gz.substr(0, gz.size() / 2)};
    const std::string program = MakeProgram(tmp, ArchiveOf({broken, {"/d/", "b.txt", "suivant"}}));
    tmp.write("out/d/a.bin", "ancien");

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Impossible de décompresser le fichier < d/a.bin >"), std::string::npos)
        << r.err;
    // The old file keeps its content and no other name appears, so nothing half-written replaced
    // it or sat beside it.
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/a.bin"), "ancien");
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/b.txt"), "suivant");
    EXPECT_EQ(EntriesBelow(tmp / "out/d"), (std::set<std::string>{"a.bin", "b.txt"}));
}

TEST(SfxStub, DamagedMemberDataLeavesTheExistingFileByteForByte) {
    const std::string content = RandomBytes(3000) + std::string(3000, 'z');
    const std::string good = GzipOf(content);
    auto changed = [&good](std::size_t at, char value) { return WithByte(good, at, value); };
    auto flipped = [&good](std::size_t fromEnd) { return WithByteFlippedFromEnd(good, fromEnd); };
    // Each stored stream is the valid one damaged in one place: byte 2 set to 0, a header, deflate
    // data or trailer cut short, or a byte flipped in the last eight bytes, where a gzip trailer
    // holds the CRC-32 and then the length.
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"bad method", changed(2, 0)},
        {"header cut short", good.substr(0, 5)},
        {"deflate data cut short", good.substr(0, good.size() / 2)},
        {"trailer cut short", good.substr(0, good.size() - 4)},
        {"bad CRC", flipped(8)},
        {"bad length", flipped(1)},
    };
    const std::string old = "l'ancien contenu, octet pour octet";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string program = MakeProgram(
            tmp, ArchiveOf({{"/d/", "a.bin", content, c.stored}, {"/d/", "b.txt", "suivant"}}));
        tmp.write("out/d/a.bin", old);
        fs::create_directories(tmp / "runs");

        // TMPDIR is runs/, which must stay empty: no damaged member leaves a temporary file there.
        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), tmp / "runs");

        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Impossible de décompresser le fichier < d/a.bin >"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadWholeFile(tmp / "out/d/a.bin"), old);
        EXPECT_EQ(ReadWholeFile(tmp / "out/d/b.txt"), "suivant");
        // No hidden or temporary name is left beside the members.
        EXPECT_EQ(EntriesBelow(tmp / "out"), (std::set<std::string>{"d", "d/a.bin", "d/b.txt"}));
        EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
    }
}

TEST(SfxStub, ExtractsMembersWithHeaderFieldsOrSeveralGzipMembers) {
    TempFolder tmp;
    const std::string big = RandomBytes(700000);
    // GzipWith builds streams with header fields set. Two concatenated gzip members decompress
    // into one content, and bytes after a complete member that are no gzip are dropped, as
    // suite.txt's content shows.
    const std::vector<Member> members = {
        {"/d/", "nom.txt", "avec un nom", GzipWith({.name = "nom.txt"}, "avec un nom")},
        {"/d/", "tout.txt", "tous les champs",
         GzipWith({"extra", "tout.txt", "un commentaire", true}, "tous les champs")},
        {"/d/", "deux.txt", "un, deux", GzipOf("un, ") + GzipOf("deux")},
        {"/d/", "suite.txt", "suivi d'octets", GzipOf("suivi d'octets") + "pas du gzip"},
        // Data that does not begin with 1F 8B is extracted unchanged.
        {"/d/", "tel.txt", "tel quel, sans gzip", std::string("tel quel, sans gzip")},
        // Larger than what the stub reads at once.
        {"/d/", "grand.bin", big, std::nullopt},
    };
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    fs::create_directories(tmp / "runs");

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), tmp / "runs");

    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const Member& m : members)
        EXPECT_EQ(ReadWholeFile(tmp / ("out" + m.folder + m.name)), m.content) << m.name;
    EXPECT_EQ(EntriesBelow(tmp / "out/d"),
              (std::set<std::string>{"nom.txt", "tout.txt", "deux.txt", "suite.txt", "tel.txt",
                                     "grand.bin"}));
    // Nothing of the run is left in TMPDIR.
    EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
}

TEST(SfxStub, ReportsADestinationThatCannotBeWritten) {
    TempFolder tmp;
    const std::string program = MakeProgram(tmp, ArchiveOf({{"/d/", "a.txt", "x"}}));
    // A file where the stored folder has to go: as root too, nothing can be made below it.
    tmp.write("out/d", "un fichier");

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Impossible de créer le dossier"), std::string::npos) << r.err;
    // The blocking file is untouched and nothing was created in its place.
    EXPECT_EQ(ReadWholeFile(tmp / "out/d"), "un fichier");
}

TEST(SfxStub, AWriteThatFailsIsToldWithItsReasonNotAsDamage) {
    TempFolder tmp;
    const std::string big = RandomBytes(300000);
    const std::string program =
        MakeProgram(tmp, ArchiveOf({{"/d/", "petit.txt", "petit"}, {"/d/", "grand.bin", big}}));
    tmp.write("out/d/grand.bin", "l'ancien");
    fs::create_directories(tmp / "runs");
    // The program and the archive are read, not written: only the members meet the limit.
    StubRun limited;
    // 100000 bytes: petit.txt fits, but grand.bin's 300000 random bytes cannot, so its write fails
    // with EFBIG.
    limited.fileSizeLimit = 100000;

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), tmp / "runs", limited);

    EXPECT_EQ(r.exitCode, 1);
    // The error names the destination and the system's reason, and says nothing of decompression.
    EXPECT_NE(r.err.find("Impossible d'écrire dans < " + tmp / "out/d/grand.bin" + " > : "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("décompresser"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/petit.txt"), "petit");
    // The old grand.bin survives whole and no partial file is left beside it.
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/grand.bin"), "l'ancien");
    EXPECT_EQ(EntriesBelow(tmp / "out/d"), (std::set<std::string>{"petit.txt", "grand.bin"}));
    EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
}

TEST(SfxStub, TerminatingSignalsLeaveNoHiddenFileAndEveryFileOldOrWhole) {
    TempFolder tmp;
    std::vector<Member> members;
    // 400 members of 20000 random bytes, 8000000 bytes in all, so a signal sent after 1 to 25 ms
    // can land while members are being written.
    for (int i = 0; i < 400; ++i)
        members.push_back({"/d/", "f" + std::to_string(i) + ".bin", RandomBytes(20000)});
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    fs::create_directories(tmp / "runs");
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Delays of 1, 4, 7 and so on up to 25 ms: nine per signal, 27 runs in all.
        for (int delayMs = 1; delayMs <= 25; delayMs += 3) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delayMs) +
                         " ms");
            // Existing files are replaced through a hidden name of their folder.
            for (const Member& m : members)
                tmp.write("out/d/" + m.name, "ancien");
            StubRun killed;
            killed.signal = sig;
            killed.delay = std::chrono::milliseconds(delayMs);

            // The exit code is not checked: the stub may finish before the signal or be ended by
            // it.
            RunStub(tmp, program, {tmp / "out"}, tmp.path(), tmp / "runs", killed);

            std::set<std::string> expected;
            for (const Member& m : members) {
                expected.insert(m.name);
                const std::string now = ReadWholeFile(tmp / ("out/d/" + m.name));
                // Each file holds either its old content or the member's whole content, never a
                // mix or a truncated copy.
                EXPECT_TRUE(now == "ancien" || now == m.content) << m.name;
            }
            // Only the member names remain in out/d: no hidden replacement file is left behind.
            EXPECT_EQ(EntriesBelow(tmp / "out/d"), expected);
            EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
        }
    }
}

TEST(SfxStub, ExtractsEveryMemberUnderALowDescriptorLimit) {
    // Many small members in folders that are there and one that is not: whatever is expanded
    // ahead, no member is refused for want of a descriptor.
    TempFolder tmp;
    std::vector<Member> members;
    // Member i goes to /neuf/ when i % 3 is 2, otherwise to /d0/ or /d1/, and its content grows by
    // i % 700 bytes; for i = 1402 the folder is /d1/ and the content "contenu 1402xx".
    for (int i = 0; i < 3001; ++i)
        members.push_back({i % 3 == 2 ? "/neuf/" : "/d" + std::to_string(i % 3) + "/",
                           "f" + std::to_string(i) + ".txt",
                           "contenu " + std::to_string(i) + std::string(i % 700, 'x')});
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    fs::create_directories(tmp / "runs");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (const int processors : {1, 2, static_cast<int>(cores)}) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        // Each pass starts from a fresh out/ where d0 and d1 exist and neuf does not, so the stub
        // must create one folder while writing into others.
        fs::remove_all(tmp / "out");
        fs::create_directories(tmp / "out/d0");
        fs::create_directories(tmp / "out/d1");
        StubRun limited;
        // 64 descriptors for the whole process, the standard streams included.
        limited.descriptorLimit = 64;
        limited.processors = processors;

        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), tmp / "runs", limited);

        // Only the first 2000 characters of the errors are shown on failure.
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        EXPECT_NE(r.out.find("3001 fichier(s) extrait(s)"), std::string::npos);
        // Counts the members whose file differs, giving one failure instead of one per member.
        std::size_t wrong = 0;
        for (const Member& m : members)
            if (ReadWholeFile(tmp / ("out" + m.folder + m.name)) != m.content)
                ++wrong;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
    }
}

TEST(SfxStub, OnANearlyFullDiskTheMembersThatFailAreThoseOfOneRoad) {
    // 16 MiB of room: the first two members fit in their turn, the third does not, whatever
    // is expanded ahead on the other processors.
    TempFolder tmp;
    // SmallDisk mounts a 16 MiB file system under petit/; when it cannot be mounted the test is
    // skipped.
    const SmallDisk disk(tmp / "petit", 16);
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    // 8 MiB + 6 MiB = 14 MiB fits in 16 MiB; the third 6 MiB would need 20 MiB, so only m3 fails.
    const std::vector<Member> members = {{"/d/", "m1.bin", std::string(8 << 20, 'a')},
                                         {"/d/", "m2.bin", std::string(6 << 20, 'b')},
                                         {"/d/", "m3.bin", std::string(6 << 20, 'c')}};
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    fs::create_directories(tmp / "runs");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One processor and all processors, each with and without out/d made beforehand.
    for (const int processors : {1, static_cast<int>(cores)}) {
        for (const bool folderThere : {true, false}) {
            SCOPED_TRACE(std::to_string(processors) + " processors" +
                         (folderThere ? ", folder there" : ""));
            fs::remove_all(tmp / "petit/out");
            if (folderThere)
                fs::create_directories(tmp / "petit/out/d");
            StubRun on;
            on.processors = processors;

            const RunResult r =
                RunStub(tmp, program, {tmp / "petit/out"}, tmp.path(), tmp / "runs", on);

            EXPECT_EQ(r.exitCode, 1);
            // m1 and m2 are reported in archive order, one right after the other.
            EXPECT_NE(r.out.find("Extrait : d/m1.bin\nExtrait : d/m2.bin\n"), std::string::npos)
                << r.out;
            EXPECT_NE(
                r.err.find("Impossible d'écrire dans < " + tmp / "petit/out/d/m3.bin" + " > : "),
                std::string::npos)
                << r.err;
            // No partial m3 is left on the small disk.
            EXPECT_EQ(EntriesBelow(tmp / "petit/out/d"),
                      (std::set<std::string>{"m1.bin", "m2.bin"}));
            EXPECT_TRUE(ReadWholeFile(tmp / "petit/out/d/m1.bin") == members[0].content);
            EXPECT_TRUE(ReadWholeFile(tmp / "petit/out/d/m2.bin") == members[1].content);
        }
    }
}

TEST(SfxStub, FollowsNoLinkBelowTheFolder) {
    // Each case plants a symbolic link in out/ where the stored folder /home/u/ would go: to
    // tmp/outside through a relative path, one level deeper below a real home, or to nothing. link
    // is the link's path below out/, for the expected message.
    const struct {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        std::string storedFolder;
        std::string link; // below out/
    } cases[] = {
        {"link to a folder outside",
         [](const TempFolder& t) { fs::create_directory_symlink("../outside", t / "out/home"); },
         "/home/u/", "home"},
        {"link deeper down",
         [](const TempFolder& t) {
             fs::create_directories(t / "out/home");
             fs::create_directory_symlink(t / "outside", t / "out/home/u");
         },
         "/home/u/", "home/u"},
        {"dangling link",
         [](const TempFolder& t) { fs::create_symlink(t / "outside/none", t / "out/home"); },
         "/home/u/", "home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        fs::create_directories(tmp / "out");
        fs::create_directories(tmp / "outside");
        c.plant(tmp);
        // The planted entries are recorded so the final listing can demand exactly them plus the
        // d/ members.
        const std::set<std::string> planted = EntriesBelow(tmp / "out");
        const std::string program = MakeProgram(tmp, ArchiveOf({{"/d/", "avant.txt", "1"},
                                                                {c.storedFolder, "f.txt", "x"},
                                                                {"/d/", "apres.txt", "2"}}));

        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

        EXPECT_EQ(r.exitCode, 1);
        // The message names the full target and the linked folder, and ends with a newline.
        EXPECT_NE(r.err.find("Impossible de restaurer le fichier < " + tmp / "out" +
                             c.storedFolder + "f.txt >, le dossier < " + tmp / "out/" + c.link +
                             " > est un lien symbolique.\n"),
                  std::string::npos)
            << r.err;
        // Nothing reached the link's target.
        EXPECT_EQ(EntriesBelow(tmp / "outside"), std::set<std::string>{});
        std::set<std::string> expected = planted;
        expected.insert({"d", "d/avant.txt", "d/apres.txt"});
        EXPECT_EQ(EntriesBelow(tmp / "out"), expected);
        EXPECT_EQ(ReadWholeFile(tmp / "out/d/apres.txt"), "2");
    }
}

TEST(SfxStub, ReplacesALinkAtTheNameOfAFile) {
    TempFolder tmp;
    const std::string outsideFile = tmp.write("outside/f.txt", "dehors");
    fs::create_directories(tmp / "out/d");
    // f.txt links to a file outside and g.txt to a folder outside; both names are archive members.
    fs::create_symlink(outsideFile, tmp / "out/d/f.txt");
    fs::create_directory_symlink(tmp / "outside", tmp / "out/d/g.txt");
    const std::string program =
        MakeProgram(tmp, ArchiveOf({{"/d/", "f.txt", "un"}, {"/d/", "g.txt", "deux"}}));

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The links themselves are replaced by regular files, and their targets are left as they were.
    EXPECT_FALSE(fs::is_symlink(tmp / "out/d/f.txt"));
    EXPECT_FALSE(fs::is_symlink(tmp / "out/d/g.txt"));
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/f.txt"), "un");
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/g.txt"), "deux");
    EXPECT_EQ(ReadWholeFile(outsideFile), "dehors");
    EXPECT_EQ(EntriesBelow(tmp / "outside"), std::set<std::string>{"f.txt"});
    EXPECT_EQ(EntriesBelow(tmp / "out"), (std::set<std::string>{"d", "d/f.txt", "d/g.txt"}));
}

// Members written as files of their own folders need no temporary folder, whatever TMPDIR
// names.
TEST(SfxStub, ExtractsWithoutAUsableTemporaryFolder) {
    TempFolder tmp;
    const std::vector<Member> members = {{"/d/", "a.txt", "premier"},
                                         {"/d/sous/", "b.bin", RandomBytes(300000)}};
    const std::string program = MakeProgram(tmp, ArchiveOf(members));
    tmp.write("out/d/a.txt", "l'ancien");
    tmp.write("un fichier", "pas un dossier");
    // TMPDIR names a missing folder, a regular file and /proc; extraction must succeed with no
    // message for each.
    for (const std::string& temp : {tmp / "absent", tmp / "un fichier", std::string("/proc")}) {
        SCOPED_TRACE(temp);
        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), temp);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const Member& m : members)
            EXPECT_TRUE(ReadWholeFile(tmp / ("out" + m.folder + m.name)) == m.content) << m.name;
    }
    // The stub did not create the missing temporary folder.
    EXPECT_FALSE(fs::exists(tmp / "absent"));
}

// The engine's messages break their lines with CR, for message boxes, and names may hold any
// byte: on a terminal each message is one line, and nothing in it moves the cursor.
TEST(SfxStub, EveryMessageIsOnePlainLine) {
    TempFolder tmp;
    // The name holds a carriage return and an escape sequence; the file on disk keeps these bytes,
    // while the printed name shows each of the two control bytes as ?.
    const std::string odd = "a\rb\x1b[2Jc.txt";
    const std::string program = MakeProgram(
        tmp, ArchiveOf({{"/d/", odd, "contenu"}, {"/d/", "..", "x"}, {"/d/", "z.txt", "fin"}}));

    const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path());

    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadWholeFile(tmp / "out/d/" + odd), "contenu");
    // The refused .. member is counted apart: 2 extracted on stdout, 1 failure on stderr, every
    // message one line ending in a newline.
    EXPECT_EQ(r.out,
              "Extrait : d/a?b?[2Jc.txt\nExtrait : d/z.txt\n2 fichier(s) extrait(s) sous < " +
                  tmp / "out/ >.\n");
    EXPECT_EQ(r.err, "Le nom du fichier < .. > n'est pas valide, ce fichier n'est pas restauré.\n"
                     "1 fichier(s) n'ont pas pu être extraits.\n");
}

// A member whose folder takes no new file, but whose file may be written, is written in place
// after a check in the run's private folder: the temporary folder is needed then, and only
// then; without it that member is told as not written, on plain lines, and the rest goes on.
TEST(SfxStub, AFileWrittenInPlaceNeedsTheTemporaryFolderAndOnlyIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to extract as another user into a folder of root's";
    // RunStub uses this same number as both user and group id.
    const uid_t user = 65534;
    TempFolder tmp;
    ::chmod(tmp.path().c_str(), 0755);
    // The large one is past what a worker holds in memory.
    const std::string large = RandomBytes(5u << 20);
    const std::string program =
        MakeProgram(tmp, ArchiveOf({{"/fige/", "grand.bin", large},
                                    {"/fige/", "f.txt", "le nouveau contenu"},
                                    {"/libre/", "g.txt", "ailleurs"}}));
    // out/fige stays root's, so the other user can create no file in it, but its two files are
    // given to that user below and can be written in place. out/libre, runs and prog are given to
    // the user, prog for the output files the child opens after switching.
    fs::create_directories(tmp / "out/fige");
    fs::create_directories(tmp / "out/libre");
    fs::create_directories(tmp / "runs");
    ASSERT_EQ(::chown((tmp / "out").c_str(), user, user), 0);
    ASSERT_EQ(::chown((tmp / "out/libre").c_str(), user, user), 0);
    ASSERT_EQ(::chown((tmp / "runs").c_str(), user, user), 0);
    ASSERT_EQ(::chown((tmp / "prog").c_str(), user, user), 0);
    const std::string target = tmp / "out/fige/f.txt";
    const std::string largeTarget = tmp / "out/fige/grand.bin";
    StubRun asUser;
    asUser.user = user;
    const struct {
        const char* what;
        std::string temp;
        bool written;
    } cases[] = {
        {"usable temporary folder", tmp / "runs", true},
        {"missing temporary folder", tmp / "absent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case restores the old contents and their owner and removes g.txt, so every run
        // starts alike.
        tmp.write("out/fige/f.txt", "l'ancien");
        tmp.write("out/fige/grand.bin", "l'ancien");
        ASSERT_EQ(::chown(target.c_str(), user, user), 0);
        ASSERT_EQ(::chown(largeTarget.c_str(), user, user), 0);
        fs::remove(tmp / "out/libre/g.txt");

        const RunResult r = RunStub(tmp, program, {tmp / "out"}, tmp.path(), c.temp, asUser);

        // g.txt, in a folder the user owns, is written in both cases.
        EXPECT_EQ(ReadWholeFile(tmp / "out/libre/g.txt"), "ailleurs");
        EXPECT_EQ(EntriesBelow(tmp / "out/fige"), (std::set<std::string>{"f.txt", "grand.bin"}));
        EXPECT_EQ(EntriesBelow(tmp / "runs"), std::set<std::string>{});
        if (c.written) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadWholeFile(target), "le nouveau contenu");
            EXPECT_TRUE(ReadWholeFile(largeTarget) == large);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadWholeFile(target), "l'ancien");
        EXPECT_EQ(ReadWholeFile(largeTarget), "l'ancien");
        // The temporary folder's failure is told once; one line each; the system's reasons are in
        // the stub's language.
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        std::vector<std::string> lines;
        // Splits stderr at each newline; text after the last newline would be ignored.
        for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(r.err.substr(at, end - at));
        // Four lines: the temporary folder's failure once, one for each in-place member, then the
        // count.
        ASSERT_EQ(lines.size(), 4u) << r.err;
        // rfind(x, 0) == 0 checks that the line starts with x, the system's reason following it.
        EXPECT_EQ(lines[0].rfind("Impossible de créer un dossier dans le dossier temporaire < " +
                                     c.temp + "/ > : ",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1].rfind("Impossible d'écrire dans < " + largeTarget + " > : ", 0), 0u)
            << lines[1];
        EXPECT_EQ(lines[2].rfind("Impossible d'écrire dans < " + target + " > : ", 0), 0u)
            << lines[2];
        EXPECT_EQ(lines[3], "2 fichier(s) n'ont pas pu être extraits.");
    }
}

TEST(SfxStub, CommandLine) {
    TempFolder tmp;
    const std::string program = MakeProgram(tmp, ArchiveOf({{"/d/", "a.txt", "x"}}));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
    };
    // Help prints the usage on stdout and exits 0; an unknown option or a second argument prints
    // it on stderr and exits 2.
    const std::vector<Case> cases = {
        {{"-h"}, 0, true},
        {{"--help"}, 0, true},
        {{"-x"}, 2, false},
        {{"un", "deux"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = RunStub(tmp, program, c.args, tmp.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE((c.usageOnStdout ? r.out : r.err).find("Usage : "), std::string::npos);
    }
    // None of them extracted anything.
    EXPECT_FALSE(fs::exists(tmp / "d"));
}

} // namespace

// The stub carries the format, the gzip code and the expander, and nothing of the archiver's
// session, listing, load or runs.
TEST(SfxStub, LinksNothingOfTheArchiversSessionOrRuns) {
    // nm -C lists the stub's symbols with C++ names demangled; its own errors are discarded.
    const std::string command = "nm -C '" + StubPath() + "' 2>/dev/null";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string symbols;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, nm))
        symbols.append(buffer, n);
    // When nm fails or prints nothing, the test is skipped rather than failed.
    if (::pclose(nm) != 0 || symbols.empty())
        GTEST_SKIP() << "nm cannot read " << StubPath();
    // ExpandIntoFolder must appear, which shows the listing holds real symbols before the absences
    // below mean anything.
    ASSERT_NE(symbols.find("ExpandIntoFolder"), std::string::npos) << "no symbols read";
    // Each of these names must be absent from the stub's symbols.
    for (const char* foreign : {"TArchiveSession", "TArchiveListing", "LoadArchive", "RestoreFiles",
                                "UpdateArchive", "MemberPacker", "TAddFiles"})
        EXPECT_EQ(symbols.find(foreign), std::string::npos) << foreign;
}
