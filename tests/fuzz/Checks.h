#pragma once

#include <cstddef>
#include <cstdint>

// One check per reader of outside files: it feeds the bytes to the reader and aborts when a rule
// the reader must keep is broken. The fuzz targets call them from LLVMFuzzerTestOneInput, the
// ordinary suite replays the saved inputs through the same functions. Each returns 0.

// An archive's bytes through both walks of the format.
int CheckArchiveWalks(const std::uint8_t* data, std::size_t size);
// An archive's bytes loaded into the listing.
int CheckLoadArchive(const std::uint8_t* data, std::size_t size);
// An archive's bytes restored whole into a private folder.
int CheckRestoreAll(const std::uint8_t* data, std::size_t size);
// A self-extracting program (stub bytes, archive, trailer) extracting itself.
int CheckSelfExtractor(const std::uint8_t* data, std::size_t size);
// A settings file read.
int CheckSettingsFile(const std::uint8_t* data, std::size_t size);
// A selection list read.
int CheckSelectionList(const std::uint8_t* data, std::size_t size);
// RTF data read into a document.
int CheckRichText(const std::uint8_t* data, std::size_t size);
