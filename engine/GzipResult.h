#pragma once

// What TGzip's Compress and Decompress return, and the member expanders and packers with them,
// which pack and expand as those do. The numbers are the stored meaning: callers and their
// messages tell them apart.
struct GzipResult {
    enum Code : int {
        Done = 0,
        // Compress: the source could not be opened; Decompress: the gzip file.
        SourceNotOpened = 1,
        // Compress: the gzip file could not be created or the deflate stream could not start;
        // Decompress: the destination could not be created (nor, on a restore, written).
        DestinationNotCreated = 2,
        // Compress: a read error on the source; Decompress: the data is damaged or unreadable.
        ReadFailed = 101,
        // The deflate stream or the destination took fewer bytes than it was given.
        NotWhole = 102,
        // Finishing or closing the gzip file failed (in place of the two above too).
        CloseFailed = 103,
    };
};

// The copy step's codes: a code other than Done ends an operation as the result code
// kCopyToResult above it.
struct GzipCopy {
    enum Code : int {
        // The packing was called off; the member is incomplete.
        Cancelled = -1,
        Done = 0,
        ReadFailed = 1,
        NotWhole = 2,
        CloseFailed = 3,
        // The source gave more bytes than it may: not read further, the member incomplete.
        TooLong = 4,
    };
    static constexpr int kCopyToResult = 100;
};
static_assert(GzipCopy::ReadFailed + GzipCopy::kCopyToResult == GzipResult::ReadFailed &&
              GzipCopy::NotWhole + GzipCopy::kCopyToResult == GzipResult::NotWhole &&
              GzipCopy::CloseFailed + GzipCopy::kCopyToResult == GzipResult::CloseFailed);
