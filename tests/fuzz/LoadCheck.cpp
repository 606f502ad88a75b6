/*
 * Loads a fuzzed archive into the listing and holds the result to a record walk over the same
 * bytes. The walk gives each record's position and full path; then LoadArchive runs on an
 * EngineRecorder host. A file whose header lacks the signature must give no rows, no damage flag
 * and exactly one box, with the incompatible-archive message. Otherwise the check requires one row
 * per record, with its name, and a damage flag and message that agree with the walk. Each row must
 * find its member again through FindMember, and the rows must be in the host's sort order.
 */
#include "Checks.h"
#include "FuzzSupport.h"

#include "common/EngineRecorder.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/UtilArchive.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <map>
#include <string>

int CheckLoadArchive(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);

    // What the records are, by the walk the other check holds to its rules.
    std::map<std::int64_t, std::string> records;
    WalkResult walk;
    {
        platform::FileStream stream(file.Dup(), file.Path());
        TArchiveEntry buffer;
        walk = WalkRecords(stream, buffer, [&](std::int64_t position, const TArchiveEntry& e) {
            // Returning true keeps the walk going to the end or to the damage.
            records[position] = e.FullPath();
            return true;
        });
    }
    // A file shorter than the header reads as if padded with zeros.
    const bool signature = [&] {
        TArchiveHeader header;
        std::copy(data, data + std::min(size, kArchiveHeaderSize), header.Bytes.begin());
        return SignatureMatches(header);
    }();

    EngineRecorder host;
    host.session.SetArchiveFile(file.Path());
    // The last byte picks a sort column from 1 to 6, e.g. a last byte of 14 gives 14 % 6 = 2, so
    // column 3; an empty input gives column 1.
    host.sortColumn = 1 + (size > 0 ? data[size - 1] % 6 : 0);
    const LoadResult loaded = LoadArchive(host, true, nullptr);
    const TArchiveListing& listing = host.listing;

    if (!signature) {
        FUZZ_CHECK(!loaded.damaged, "a file that is no archive called damaged");
        FUZZ_CHECK(listing.Count() == 0, "rows from a file that is no archive");
        FUZZ_CHECK(host.boxes.size() == 1 &&
                       host.boxes[0].text == std::string(kMsgIncompatibleArchive),
                   "no refusal of a file that is no archive");
        return 0;
    }
    FUZZ_CHECK(listing.Count() == static_cast<int>(records.size()), "a row per record");
    FUZZ_CHECK(loaded.damaged == walk.Damaged(), "the damage flag is not the walk's");
    bool damageShown = false;
    // The damage counts as told only when a box holds the message with the walk's damage position.
    for (const EngineRecorder::Box& box : host.boxes)
        if (box.text.find("endommagée à la position " + std::to_string(walk.DamagePosition)) !=
            std::string::npos)
            damageShown = true;
    FUZZ_CHECK(damageShown == walk.Damaged(), "the damage is not told, or told wrongly");

    // A fresh descriptor, so FindMember reads from the start and not where the walk stopped.
    platform::FileStream stream(file.Dup(), file.Path());
    std::map<std::int64_t, int> rowsAt;
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        const std::optional<std::int64_t> position = row.Position;
        FUZZ_CHECK(position && records.count(*position), "a row that names no record");
        // Counts rows per position, so a second row for one record fails here.
        FUZZ_CHECK(++rowsAt[*position] == 1, "two rows for one record");
        const std::string fullPath = TArchiveListing::FullPath(row);
        FUZZ_CHECK(fullPath == records[*position], "a row shows another name than its record");
        // A selected row leads the restore back to its member; a record the file cuts short
        // has no member to lead to.
        if (walk.Damage != ArchiveDamage::RecordCutShort || *position != walk.DamagePosition) {
            TArchiveEntry entry;
            FUZZ_CHECK(FindMember(stream, position, fullPath, entry) == MemberLookup::Found,
                       "a listed row does not find its member: " + fullPath);
        }
        // Each row is compared with the one before it, so the whole listing is checked for order.
        if (i > 0)
            FUZZ_CHECK(host.ListViewFileCompare(listing.Row(i - 1), row) <= 0,
                       "the listing is not in its sort order");
    }
    return 0;
}
