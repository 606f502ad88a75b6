/*
 * Builds a self-extracting program from the fuzz input and checks what Extract does with it. The
 * program is either the input after a leading 'T', carrying its own trailer, or a fixed stub, the
 * input and a 4-byte trailer giving the archive's start. The members in the archive slice are
 * walked to predict their targets, and a file is planted under one of them. Extract then runs with
 * TMPDIR pointing to the test folder and stdout captured. Afterwards the program file must be
 * unchanged and the exit code must be one the stub uses. The folder must hold only the predicted
 * files and folders, and the planted file must be unchanged unless the stub reported extracting
 * it.
 */
#include "Checks.h"
#include "FuzzSupport.h"

#include "engine/ArchiveFormat.h"
#include "engine/RestoreMember.h"
#include "platform/FileStream.h"
#include "sfx/Extract.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace {

// Placed before the input in the default mode; its size, 43 bytes, is what the trailer records as
// the archive's start.
constexpr std::string_view kStub = "#!/bin/false\nstub bytes before the archive\n";
constexpr std::string_view kPlanted = "already here before the extraction\n";
// An input starting with this byte is the whole program, trailer included.
constexpr std::uint8_t kWholeProgram = 'T';

// True only for a whole ".." component of the path, never for ".." inside a name.
bool LeadsUp(const std::string& folder) {
    for (const auto& part : std::filesystem::path(folder))
        if (part == "..")
            return true;
    return false;
}

// What the stub writes on stdout while it runs.
class CapturedOutput {
public:
    // stdout is flushed first so that earlier buffered text does not land in the capture.
    // Descriptor 1 is then saved and pointed at an in-memory file until Take restores it.
    CapturedOutput() {
        std::fflush(stdout);
        m_saved = ::dup(1);
        m_fd = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
        ::dup2(m_fd, 1);
    }
    // Restores descriptor 1, then reads the in-memory file from offset 0 with pread, since the
    // writes left its own offset at the end.
    std::string Take() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        std::string text;
        char chunk[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(m_fd, chunk, sizeof chunk, at)) > 0; at += n)
            text.append(chunk, static_cast<std::size_t>(n));
        ::close(m_fd);
        return text;
    }

private:
    // The duplicate of the original stdout that Take puts back.
    int m_saved = -1;
    int m_fd = -1;
};

} // namespace

int CheckSelfExtractor(const std::uint8_t* data, std::size_t size) {
    std::string program;
    std::int64_t archiveStart = 0;
    // A leading 'T' means the rest of the input is the whole program. Fewer than 4 bytes after it
    // leave the archive's start at 0.
    if (size > 0 && data[0] == kWholeProgram) {
        program.assign(fuzz::Bytes(data + 1, size - 1));
        if (program.size() >= 4) {
            std::uint8_t trailer[4];
            std::copy(program.end() - 4, program.end(), trailer);
            // The cast through uint32_t keeps a large trailer value positive, so a value above
            // INT32_MAX becomes a start past the program and not a negative one.
            archiveStart = static_cast<std::uint32_t>(ReadInt32LE(trailer));
        }
    } else {
        program.assign(kStub);
        program.append(fuzz::Bytes(data, size));
        std::uint8_t trailer[4];
        WriteInt32LE(trailer, static_cast<std::int32_t>(kStub.size()));
        program.append(reinterpret_cast<const char*>(trailer), 4);
        archiveStart = static_cast<std::int64_t>(kStub.size());
    }

    const fuzz::ReusedFolder base;
    const std::string programFile = base.Path() + "program";
    const std::string out = base.Path() + "out/";
    fuzz::WriteAll(programFile, program);
    std::filesystem::create_directory(out);

    // The members where the archive starts, as the stub must find them.
    struct Member {
        std::string Name, Target, Shown;
    };
    std::vector<Member> members;
    std::map<std::string, int> names;
    const auto programSize = static_cast<std::int64_t>(program.size());
    // Members are predicted only when the slice holds at least a header and the trailer. Otherwise
    // none are expected, and any file the stub writes below `out` fails the check.
    if (archiveStart >= 0 &&
        archiveStart + static_cast<std::int64_t>(kArchiveHeaderSize) + 4 <= programSize) {
        // The archive is what lies between its start and the 4-byte trailer.
        const std::string archive = program.substr(archiveStart, programSize - 4 - archiveStart);
        const fuzz::MemoryFile file(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                    archive.size());
        platform::FileStream stream(file.Dup(), file.Path());
        TArchiveEntry buffer;
        WalkRecords(stream, buffer, [&](std::int64_t, const TArchiveEntry& e) {
            Member m{e.Name(), {}, {}};
            std::string stored = e.Path();
            // Unlike a restore, the stub always keeps the stored folder, so it is checked on every
            // member.
            if (IsSafeMemberName(m.Name) && !LeadsUp(stored) &&
                stored.find('\0') == std::string::npos) {
                if (stored.starts_with('/'))
                    stored.erase(0, 1);
                if (!stored.empty() && stored.back() != '/')
                    stored += '/';
                // Shown is the member's path below `out`, as the stub names it in its output.
                m.Shown = stored + m.Name;
                m.Target = std::filesystem::path(out + m.Shown).lexically_normal().string();
            }
            ++names[m.Name];
            members.push_back(std::move(m));
            return true;
        });
    }
    const Member* planted = nullptr;
    for (const Member& m : members)
        if (!m.Target.empty() && names[m.Name] == 1 && fuzz::Plant(m.Target, kPlanted)) {
            planted = &m;
            break;
        }

    // The stub's run folder goes to the temporary folder: this one.
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because setenv may overwrite the string getenv returned.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", base.Path().c_str(), 1);
    CapturedOutput output;
    // If Extract throws, the code stays kExitFailed.
    int code = kExitFailed;
    try {
        code = Extract(programFile, out);
    } catch (const std::exception& e) {
        // stdout is put back before the failure is reported, so the report is not swallowed by the
        // capture.
        output.Take();
        fuzz::Fail(__FILE__, __LINE__, std::string("the extraction raised ") + e.what());
    }
    const std::string said = output.Take();
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    FUZZ_CHECK(fuzz::ReadAll(programFile) == program, "the extraction changed its program");
    FUZZ_CHECK(code == kExitOk || code == kExitFailed, "an exit code the stub does not use");

    // `out` is made before the run, so it is expected even with no members.
    std::set<std::string> targets, folders{"out"};
    for (const Member& m : members)
        if (!m.Target.empty()) {
            targets.insert(m.Target.substr(base.Path().size()));
            for (auto p = std::filesystem::path(m.Target).parent_path();
                 p.string().size() > base.Path().size(); p = p.parent_path())
                folders.insert(p.string().substr(base.Path().size()));
        }
    for (const std::string& entry : fuzz::EntriesBelow(base.Path())) {
        if (entry == "program")
            continue;
        std::error_code ec;
        // A link is neither a folder nor a regular file, so any link left below the folder fails.
        const auto status = std::filesystem::symlink_status(base.Path() + entry, ec);
        if (std::filesystem::is_directory(status))
            FUZZ_CHECK(folders.count(entry), "a folder no member goes to: " + entry);
        else
            FUZZ_CHECK(std::filesystem::is_regular_file(status) && targets.count(entry),
                       "a file that is no member's: " + entry);
    }

    if (planted) {
        // The stub shows a control character of a name as "?".
        std::string shown = planted->Shown;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        // The stub reports each extracted member on its own line, "Extrait : " and its shown path.
        const bool extracted = said.find("Extrait : " + shown + "\n") != std::string::npos;
        bool exists = false;
        const std::string now = fuzz::ReadAll(planted->Target, &exists);
        FUZZ_CHECK(exists, "the extraction removed a file: " + planted->Target);
        if (!extracted)
            FUZZ_CHECK(now == kPlanted, "a member not extracted changed the file under its name");
    }
    return 0;
}
