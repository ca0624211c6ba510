/*
 * Looks for the home file through the FAT reader of the session, one partition-table entry at a
 * time, and renames the home folder when asked. Both searches share ForEachHome and differ in what
 * their callback returns: false stops at the first home, true goes on counting.
 */
#include "boottools/HomePartition.h"

#include "boottools/BootMessages.h"

namespace boottools {

bool HasHomeFile(BootSession& session, const EZPartition& partition) {
    if (!FatOpenVolume(session, partition))
        return false;
    // Just a result of 1 counts as found; the file is closed on either outcome, before the volume
    // is used again.
    bool found = session.fat.FindFile(kHomeMarker) == 1;
    session.fat.CloseFile();
    return found;
}

namespace {

template <typename Each> void ForEachHome(BootSession& session, const EZDisk& disk, Each each) {
    if (!disk.partitionList)
        return;
    for (unsigned i = 1; i <= 4; ++i) {
        const EZPartition* p = disk.partitionList->FindByIndex(i);
        // Empty entries and the extended partition (0x05) are passed over.
        if (!p || p->Type() == 0 || p->Type() == 0x05)
            continue;
        if (HasHomeFile(session, *p) && !each(i))
            return;
    }
}

} // namespace

unsigned FindHomePartition(BootSession& session, const EZDisk& disk) {
    unsigned home = 0;
    ForEachHome(session, disk, [&](unsigned i) {
        home = i;
        return false;
    });
    return home;
}

bool HasSeveralHomes(BootSession& session, const EZDisk& disk) {
    unsigned count = 0;
    ForEachHome(session, disk, [&](unsigned) {
        ++count;
        return true;
    });
    return count > 1;
}

void RenameHomeFolder(BootSession& session, const EZPartition& partition) {
    std::string target = kHomeRenameTarget;
    if (!FatOpenVolume(session, partition))
        ShowError(session.con, kErrRename, true, {kHomeFolder, target});
    int digit = 0;
    while (session.fat.RootEntryExists(target)) {
        // The last letter is replaced: SELVANE.TMP, SELVANE.TM0 and so on; with SELVANE.TM8 taken
        // too, the error is raised.
        target.back() = static_cast<char>('0' + digit);
        if (++digit == 10)
            ShowError(session.con, kErrRename, true, {kHomeFolder, target});
    }
    if (session.fat.RenameEntry(kHomeFolder, target) != 1)
        ShowError(session.con, kErrRename, true, {kHomeFolder, target});
}

} // namespace boottools
