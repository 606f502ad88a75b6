/*
 * Walks the fuzz input as an archive with WalkMembers and WalkRecords, recording each record's
 * position and raw bytes, and checks that the two walks agree. From kFirstRecordPosition it then
 * rebuilds the chain of records from each one's packed size. This checks the positions, that only
 * the last record can be damaged, the kind of damage reported, and that an undamaged walk ends
 * exactly at the file's end. Finally both walks are stopped at a record chosen from the first
 * input byte and compared with the full walk.
 */
#include "Checks.h"
#include "FuzzSupport.h"

#include "engine/ArchiveFormat.h"
#include "platform/FileStream.h"

#include <string>
#include <vector>

namespace {

// One record as the visitor saw it: where it starts and its raw bytes.
struct Seen {
    std::int64_t Position;
    std::string Record;
};

struct Walk {
    std::vector<Seen> Records;
    WalkResult Result;
};

using WalkFunction = WalkResult (*)(platform::FileStream&, TArchiveEntry&, const MemberVisitor&);

// stopAfter < 0: never asks to stop.
Walk Run(WalkFunction walk, const fuzz::MemoryFile& file, long stopAfter, bool readData) {
    // Each run gets its own stream, so one walk's reads do not move another's position.
    platform::FileStream stream(file.Dup(), file.Path());
    TArchiveEntry buffer;
    Walk w;
    // The visitor's return value decides whether the walk goes on.
    w.Result = walk(stream, buffer, [&](std::int64_t position, const TArchiveEntry& entry) {
        w.Records.push_back(
            {position,
             std::string(reinterpret_cast<const char*>(entry.Bytes.data()), entry.Bytes.size())});
        // A visitor may read the member's data: the walk must not depend on where that leaves
        // the stream.
        if (readData) {
            // Reading moves the stream, so a walk that depends on the stream's position would
            // disagree with the walk that reads nothing.
            std::uint8_t some[7];
            stream.Read(some, sizeof some);
        }
        // With stopAfter 2, the first record returns true (1 < 2) and the second false (2 < 2), so
        // the walk ends with two records.
        return stopAfter < 0 || static_cast<long>(w.Records.size()) < stopAfter;
    });
    return w;
}

// Equal only when both walks met the same records at the same positions and report the same
// damage, damage position and stop.
bool SameRecords(const Walk& a, const Walk& b) {
    if (a.Records.size() != b.Records.size())
        return false;
    for (std::size_t i = 0; i < a.Records.size(); ++i)
        if (a.Records[i].Position != b.Records[i].Position ||
            a.Records[i].Record != b.Records[i].Record)
            return false;
    return a.Result.Damage == b.Result.Damage &&
           a.Result.DamagePosition == b.Result.DamagePosition &&
           a.Result.Stopped == b.Result.Stopped;
}

} // namespace

int CheckArchiveWalks(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    const auto fileSize = static_cast<std::int64_t>(size);
    const auto recordSize = static_cast<std::int64_t>(kArchiveEntrySize);

    // Only this walk reads member data in its visitor, so agreement shows that the walk does not
    // rely on where the stream is left.
    const Walk members = Run(WalkMembers, file, -1, true);
    const Walk records = Run(WalkRecords, file, -1, false);
    FUZZ_CHECK(SameRecords(members, records), "the two walks disagree");
    FUZZ_CHECK(!members.Result.Stopped, "a walk never asked to stop reports a stop");

    // The records chain from 102: each one starts where the data of the one before ends, and
    // only the last can be damaged.
    std::int64_t expected = kFirstRecordPosition;
    for (std::size_t i = 0; i < members.Records.size(); ++i) {
        const Seen& seen = members.Records[i];
        FUZZ_CHECK(seen.Position == expected, "record at an unexpected position");
        FUZZ_CHECK(seen.Position < fileSize, "record handed past the end of the file");
        TArchiveEntry entry;
        // Copied back into an entry so that PackedSize reads the size from the record's own bytes.
        std::copy(seen.Record.begin(), seen.Record.end(), entry.Bytes.begin());
        const std::int64_t packed = entry.PackedSize();
        const bool whole = seen.Position + recordSize <= fileSize;
        // For example, a record at 102 in a 1000-byte file fits when its packed size lies between
        // 0 and 1000 − 102 − kArchiveEntrySize.
        const bool fits = whole && packed >= 0 && packed <= fileSize - seen.Position - recordSize;
        const bool last = i + 1 == members.Records.size();
        if (!fits) {
            FUZZ_CHECK(last, "the walk went on after a damaged record");
            FUZZ_CHECK(members.Result.Damaged() && members.Result.DamagePosition == seen.Position,
                       "a damaged record is not reported");
            // The damage is judged in this order: a record cut short, then a negative packed size,
            // then data past the end.
            const ArchiveDamage why = !whole       ? ArchiveDamage::RecordCutShort
                                      : packed < 0 ? ArchiveDamage::NegativePackedSize
                                                   : ArchiveDamage::DataPastEnd;
            FUZZ_CHECK(members.Result.Damage == why, "damage of the wrong kind");
        }
        // The next record should start right after this one's data: a record at 102 with 50 packed
        // bytes gives 102 + kArchiveEntrySize + 50.
        expected = seen.Position + recordSize + packed;
    }
    if (!members.Result.Damaged()) {
        FUZZ_CHECK(members.Result.DamagePosition == -1, "a damage position without damage");
        // With no records, an undamaged file is no longer than the header. Otherwise the chain
        // must end exactly at the file's end.
        FUZZ_CHECK(members.Records.empty() ? fileSize <= kFirstRecordPosition
                                           : expected == fileSize,
                   "an undamaged walk ended before the end of the file");
    }

    // Stopping at a record gives the same records up to it, in both walks.
    if (!members.Records.empty()) {
        // Gives a stop between 1 and the record count: a first byte of 7 with 3 records stops
        // after 1 + 7 % 3 = 2 records.
        const long stop = 1 + static_cast<long>(size > 0 ? data[0] : 0) %
                                  static_cast<long>(members.Records.size());
        const Walk stoppedMembers = Run(WalkMembers, file, stop, false);
        const Walk stoppedRecords = Run(WalkRecords, file, stop, false);
        FUZZ_CHECK(SameRecords(stoppedMembers, stoppedRecords), "stopped walks disagree");
        FUZZ_CHECK(stoppedMembers.Records.size() == static_cast<std::size_t>(stop),
                   "the walk went on after the visitor stopped it");
        // Positions are compared with the full walk up to the stop, for the records met before it.
        for (long i = 0; i < stop; ++i)
            FUZZ_CHECK(stoppedMembers.Records[i].Position == members.Records[i].Position,
                       "a stopped walk met other records");
    }
    return 0;
}
