/*
 * Checks a restore of an archive built from the fuzz input. The input is written as the archive in
 * a fresh folder, and WalkRecords predicts where each member should land. A file is planted under
 * one predicted target before RestoreFiles runs with the restore globals set. Afterwards the
 * archive must be unchanged, every box must be counted in `host.unscripted`, and the folder must
 * hold only the predicted files and folders. A planted file must outlast the restore, and a member
 * the restore refused must leave it as it was.
 */
#include "Checks.h"
#include "FuzzSupport.h"

#include "common/EngineRecorder.h"
#include "engine/ArchiveFormat.h"
#include "engine/RestoreMember.h"
#include "engine/UtilArchive.h"
#include "platform/FileStream.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

namespace {

constexpr std::string_view kPlanted = "already here before the restore\n";

// True only when some whole component of the path is "..": "a/../b" leads up, "a..b/c" does not.
bool LeadsUp(const std::string& folder) {
    for (const auto& part : std::filesystem::path(folder))
        if (part == "..")
            return true;
    return false;
}

} // namespace

int CheckRestoreAll(const std::uint8_t* data, std::size_t size) {
    const fuzz::PrivateFolder base;
    const std::string archive = base.Path() + "archive.qmz";
    const std::string out = base.Path() + "out/";
    fuzz::WriteAll(archive, fuzz::Bytes(data, size));
    std::filesystem::create_directory(out);
    // The input's size picks the mode, so both are covered: 5 bytes rebuild the stored tree below
    // `out`, 4 bytes restore every member flat into `out`.
    const bool rebuild = size % 2 == 1;

    // Where each member would go, and how many members share each name.
    struct Member {
        // Target stays empty for a member the restore is expected to refuse; such members are left
        // out of the planting and of the expected files.
        std::string Name, Stored, Target;
    };
    std::vector<Member> members;
    std::map<std::string, int> names;
    {
        platform::FileStream stream(archive, platform::OpenMode::Read);
        TArchiveEntry buffer;
        // Always returning true walks every record; the record's position is not used here.
        WalkRecords(stream, buffer, [&](std::int64_t, const TArchiveEntry& e) {
            Member m{e.Name(), e.Path(), {}};
            // The stored folder counts only when the tree is rebuilt.
            if (IsSafeMemberName(m.Name) &&
                !(rebuild && (LeadsUp(m.Stored) || m.Stored.find('\0') != std::string::npos))) {
                std::string folder = out;
                if (rebuild) {
                    // A leading '/' is dropped so that a stored absolute folder lands below `out`:
                    // "/docs" gives "out/docs/".
                    folder += m.Stored.starts_with('/') ? m.Stored.substr(1) : m.Stored;
                    if (!folder.empty() && folder.back() != '/')
                        folder += '/';
                }
                m.Target = std::filesystem::path(folder + m.Name).lexically_normal().string();
            }
            // Every record is counted, refused ones too, so a name that two records share is never
            // chosen for the planted file.
            ++names[m.Name];
            members.push_back(std::move(m));
            return true;
        });
    }

    // A file already stands under the name of the first member whose name is its own.
    const Member* planted = nullptr;
    for (const Member& m : members)
        if (!m.Target.empty() && names[m.Name] == 1 && fuzz::Plant(m.Target, kPlanted)) {
            planted = &m;
            break;
        }

    EngineRecorder host;
    host.session.SetArchiveFile(archive);
    host.session.SetTempDir(base.Path());
    host.progressMax = 1000;
    // The restore reads its options from these globals, so each one is set before every run rather
    // than left from an earlier input in the same process.
    RestoreMode = 0;
    RestoreToOrigin = false;
    RestoreRebuildTree = rebuild;
    RestoreFolder = out;
    StopRequested = false;
    RestoreFiles(host);

    FUZZ_CHECK(fuzz::ReadAll(archive) == fuzz::Bytes(data, size),
               "the restore changed the archive");
    FUZZ_CHECK(host.unscripted == static_cast<int>(host.boxes.size()),
               "a box asked something the restore cannot ask");

    // Nothing but the archive and what lies below the chosen folder: no run folder, no scratch
    // file, nothing beside the chosen folder.
    std::set<std::string> targets, folders;
    for (const Member& m : members)
        if (!m.Target.empty()) {
            // Kept relative to the base folder, the form in which EntriesBelow lists what it
            // finds.
            targets.insert(m.Target.substr(base.Path().size()));
            // Climbs from the target's folder up to the base: a target "out/a/b/f" adds "out/a/b",
            // "out/a" and "out", and it stops at the base itself.
            for (auto p = std::filesystem::path(m.Target).parent_path();
                 p.string().size() > base.Path().size(); p = p.parent_path())
                folders.insert(p.string().substr(base.Path().size()));
        }
    // `out` is created before the restore, so it is expected even when no member has a target.
    folders.insert("out");
    for (const std::string& entry : fuzz::EntriesBelow(base.Path())) {
        if (entry == "archive.qmz")
            continue;
        const std::string full = base.Path() + entry;
        std::error_code ec;
        // symlink_status does not follow a link, so a link the restore left is neither a folder
        // nor a regular file and fails the check below.
        const auto status = std::filesystem::symlink_status(full, ec);
        if (std::filesystem::is_directory(status))
            FUZZ_CHECK(folders.count(entry), "a folder no member goes to: " + entry);
        else
            FUZZ_CHECK(std::filesystem::is_regular_file(status) && targets.count(entry),
                       "a file that is no member's: " + entry);
    }

    // A member refused or failed leaves the file under its name as it was.
    if (planted) {
        // The member counts as refused when a box shows either the decompression failure or the
        // invalid folder message for its name and stored folder.
        bool refused = false;
        for (const EngineRecorder::Box& box : host.boxes)
            if (box.text == DecompressFailedMessage(planted->Name) ||
                box.text == InvalidMemberFolderMessage(planted->Stored, planted->Name))
                refused = true;
        bool exists = false;
        const std::string now = fuzz::ReadAll(planted->Target, &exists);
        FUZZ_CHECK(exists, "the restore removed a file: " + planted->Target);
        // An accepted member may overwrite the planted file; only a refused one must leave its
        // bytes intact.
        if (refused)
            FUZZ_CHECK(now == kPlanted, "a refused member changed the file under its name");
    }
    return 0;
}
