#pragma once

#include "components/EnumSet.h"

// Drive types of the folder tree's filter, in the order of their set bits.
enum TDriveType { drtUnknown, drtRemovable, drtFixed, drtRemote, drtCDRom, drtRamDisk };
using TDriveTypes = EnumSet<TDriveType>;

// Folder attribute classes of the folder tree's filter. dtNormal admits folders with none of
// the hidden, system and archive attributes, dtAll every folder; dtReadOnly has no effect.
enum TDirType { dtReadOnly, dtHidden, dtSystem, dtArchive, dtNormal, dtAll };
using TDirTypes = EnumSet<TDirType>;

inline constexpr TDriveTypes kAllDriveTypes{drtUnknown, drtRemovable, drtFixed,
                                            drtRemote,  drtCDRom,     drtRamDisk};
