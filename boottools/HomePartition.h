#pragma once
// The boot manager's home partition: the FAT16 or FAT32 primary partition whose root holds the
// folder SELVANE.JT with the file SELVANE.IMG.

#include "boottools/EZDisk.h"

namespace boottools {

inline constexpr const char* kHomeFolder = "SELVANE.JT";
inline constexpr const char* kHomeMarker = "selvane.jt\\selvane.img";
inline constexpr const char* kHomeRenameTarget = "SELVANE.TMP";
inline constexpr const char* kConfigProgram = "C:\\SELVANE.JT\\SVCFG.EXE";

bool HasHomeFile(BootSession& session, const EZPartition& partition);
// The first master-boot-record entry (1..4, in table order) holding the home file; 0 for none.
unsigned FindHomePartition(BootSession& session, const EZDisk& disk);
bool HasSeveralHomes(BootSession& session, const EZDisk& disk);
// Renames SELVANE.JT in the partition's root to SELVANE.TMP (or .TM0 to .TM8); fatal 172 when
// it cannot.
void RenameHomeFolder(BootSession& session, const EZPartition& partition);

} // namespace boottools
