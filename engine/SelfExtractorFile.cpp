#include "engine/SelfExtractorFile.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <cstdint>

void BuildSelfExtractor(const std::string& stub, const std::string& archive,
                        const std::string& target) {
    // Both sources are opened before anything is created.
    platform::FileStream stubIn(stub, platform::OpenMode::Read, platform::Share::DenyWrite);
    // Other programs may read and write the archive meanwhile.
    platform::FileStream archiveIn(archive, platform::OpenMode::Read, platform::Share::DenyNone);
    const std::int64_t stubSize = stubIn.Size();
    // The trailer holds the stub's size in 32 bits.
    if (stubSize > static_cast<std::int64_t>(UINT32_MAX))
        throw platform::StreamReadError(EFBIG);

    platform::AtomicFile out(target, platform::AsMadeThere(0777));
    platform::CopyStreamBytes(stubIn, out.Stream(), stubSize);
    platform::CopyStreamBytes(archiveIn, out.Stream(), archiveIn.Size());
    const auto size = static_cast<std::uint32_t>(stubSize);
    const std::uint8_t trailer[4] = {
        static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    out.Stream().Write(trailer, sizeof trailer);
    out.Commit();
}
