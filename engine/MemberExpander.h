#pragma once

#include "engine/GzipResult.h"

#include <cstdint>
#include <memory>

class ExpandOut;
class PackSink;
class TGzip;

namespace platform {
class FileStream;
}

// Expands a member's data straight from the archive, without a copy of it on disk: exactly its
// packed bytes are read at their offset, every gzip member in them is checked (header, CRC32
// and length) and inflated, and the bytes go to an open stream. The buffers and the inflate
// state serve one member after another.
//
// As zlib's gzip file reader did for the data of one member: several gzip members one after
// another are all expanded, and bytes after the last one that do not start another are
// ignored. No data at all is an empty file, and data that does not begin with 1F 8B is
// delivered unchanged. A header, deflate stream or trailer that is damaged or cut short, and
// data that runs past the end of the archive are damage.
//
// An expander serves one open archive, which it reads ahead of the member asked for: what it
// holds of the file is its content at the time of the read.
class TMemberExpander {
public:
    explicit TMemberExpander(const platform::FileStream& archive);
    ~TMemberExpander();
    TMemberExpander(const TMemberExpander&) = delete;
    TMemberExpander& operator=(const TMemberExpander&) = delete;

    // The GzipResult codes of TGzip::Decompress: Done, ReadFailed (damaged or unreadable data),
    // NotWhole (the stream did not take the bytes whole). The stream is neither synced nor closed.
    // progress, when given, reports the packed bytes consumed against packedSize, 0..100, through
    // its own OnProgress and ProgressStep.
    int Expand(std::int64_t offset, std::int64_t packedSize, platform::FileStream& dest,
               TGzip* progress = nullptr);
    // The same into memory (and its overflow file), without progress events: what a worker
    // thread expands ahead. The archive is read with pread only, so expanders of one open
    // archive may run on several threads at once.
    int Expand(std::int64_t offset, std::int64_t packedSize, PackSink& dest);
    // After a NotWhole: the errno of the write the stream refused (ENOSPC for a full disk).
    int WriteError() const;

private:
    int Run(std::int64_t offset, std::int64_t packedSize, ExpandOut& dest, TGzip* progress);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
