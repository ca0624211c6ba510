/*
 * Carries a run from the start checks through the switches to a chosen partition, a changed master
 * boot record and a restart. ListPartitions fills listed_, and an ID is a position in that list
 * counted from 1, so a listing must come before a choice is looked up. homeNumber_ is found before
 * the listing that marks the home partition. Activation changes the table in memory first and then
 * writes sector 0 once. Early endings travel as a BootExit exception, which Run turns into the
 * exit code.
 */
#include "boottools/BootSelector.h"

#include "boottools/BootMessages.h"
#include "boottools/HomePartition.h"
#include "platform/HostFs.h"
#include "platform/MachineProfile.h"
#include "platform/SessionServices.h"

#include <cctype>

namespace boottools {
namespace {

// Exit code for runs that stop without activating anything, such as a GPT disk, a bad ID or an
// unknown label. CheckHome also returns it for a home partition that is inactive or hidden.
constexpr int kNothingActivated = 96;
constexpr int kInvalidParameter = 1;
constexpr int kEsc = 27;

// A directory with the given name does not count as the file.
bool FileExists(const char* path) {
    std::uint32_t a = platform::Host().GetFileAttributes(path);
    return a != platform::INVALID_FILE_ATTRIBUTES && !(a & platform::FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// The disk list is not built here; Start does that once the start checks and the switches have let
// the run continue.
BootSelector::BootSelector(BootConsole& con, EZDriveAccess& drives)
    : con_(con), session_(std::make_unique<BootSession>(con, drives)),
      cl_(CommandLine::ForBootSelector()) {}

BootSelector::~BootSelector() = default;

// RebootAndExit and NoDrive leave by throwing from deep inside the flow, and this is where that
// becomes an ordinary return value. Other exception types pass through.
int BootSelector::Run(const std::vector<std::string>& args) {
    try {
        return Start(args);
    } catch (const BootExit& e) {
        return e.code;
    }
}

int BootSelector::Start(const std::vector<std::string>& args) {
    // These checks come before the switches are parsed, so on NT even a request for help ends with
    // -1 when one of them fails.
    if (platform::EffectiveFamily() == platform::Family::NT) {
        if (!platform::IsAdmin()) {
            PutMessage(con_, kMsgNeedAdmin);
            PutMessage(con_, kMsgPressAnyKey);
            con_.ReadKey();
            return -1;
        }
        if (platform::TopLevelWindowExists("fdFrame", GetMessage(kMsgDiskAdministrator))) {
            PutMessage(con_, kMsgCloseDiskAdministrator);
            PutMessage(con_, kMsgPressAnyKey);
            con_.ReadKey();
            return -1;
        }
    }
    // The usage screen asked for is a success; an argument that matches nothing is not.
    if (!cl_.Parse(con_, args))
        return cl_.Invalid() ? kInvalidParameter : 0;
    // Answered before the disk list is built, so asking for the version does not depend on a
    // readable disk.
    if (cl_.Has(kSwOs)) {
        // The version as GetVersion gives it: major in the low byte, minor in the next.
        std::string v = platform::EffectiveVersion();
        // For "4.10" the dot is at position 1, giving major 4 and minor 10. Without a dot the
        // whole text is the major number and the minor is 0.
        std::size_t dot = v.find('.');
        int major = DecimalValue(v.substr(0, dot));
        int minor = dot == std::string::npos ? 0 : DecimalValue(v.substr(dot + 1));
        PutMessage(con_, kMsgOsVersion, {major & 0xFF, minor & 0xFF});
        return 0;
    }
    // Building the list reads the partition tables and boot records, so disk errors can already
    // end the run here.
    disks_ = std::make_unique<EZDiskList>(*session_);
    // This switch wins over the rescue, show and selection switches, which are not looked at when
    // it is given.
    if (cl_.Has(kSwInst))
        return CheckHome();
    rescue_ = cl_.Has(kSwRescue);
    return MainFlow();
}

void BootSelector::NoDrive() {
    // The machine profile usually says why the disk is missing.
    std::string problem = platform::MachineDiskProblem(0);
    if (!problem.empty())
        con_.Put("\r\nError: " + problem + "\r\n");
    ShowError(con_, kErrNoDrive, true);
    // Makes sure control never goes back to the callers, which use the disk pointer straight
    // afterwards.
    throw BootExit{kErrNoDrive};
}

// Reports through the exit code alone and writes nothing to the disk. Having no home partition
// gives 0, the same as having one that is active and visible.
int BootSelector::CheckHome() {
    EZDisk* disk = disks_->Find(1);
    if (!disk)
        NoDrive();
    if (!disk->partitionList)
        ShowError(con_, kErrNoPartitionList, true);
    unsigned home = FindHomePartition(*session_, *disk);
    if (home == 0)
        return 0;
    EZPartition* p = disk->partitionList->FindByIndex(home);
    if (!p)
        ShowError(con_, kErrNoPartitionRecord, true);
    // Both conditions matter: a partition flagged active but of hidden type 0x16 still gives 96.
    return (!p->Active() || IsHiddenType(p->Type())) ? kNothingActivated : 0;
}

// End of input gives 0, which the callers reject because IDs begin at 1.
int BootSelector::ReadId() {
    auto line = con_.ReadLine();
    return line ? DecimalValue(*line) : 0;
}

int BootSelector::MainFlow() {
    con_.Put(FormatString("\r\n%s1\r\n", {GetMessage(kMsgTitle)}));
    EZDisk* disk = disks_->Find(1);
    if (!disk)
        NoDrive();
    // Its one entry only protects the real table: marking it active would damage the disk.
    if (disk->partitionList && disk->partitionList->IsGpt()) {
        con_.Put("\r\nError: Disk 1 has a GUID partition table (GPT); its partitions cannot be "
                 "selected here. Nothing was changed.\r\n");
        return kNothingActivated;
    }
    // Must be known before Select lists the partitions, because the Home column compares each list
    // index with it.
    homeNumber_ = FindHomePartition(*session_, *disk);

    if (!rescue_)
        return Select(*disk, false);

    while (HasSeveralHomes(*session_, *disk)) {
        PutMessage(con_, kMsgSeveralHomes);
        // Only partitions with the home file are listed, so the ID typed below counts among those
        // and not among all primaries.
        unsigned count = ListPartitions(*disk, true, true);
        PutMessage(con_, kMsgOnlyOneHome);
        PutMessage(con_, kMsgEnterId);
        int n = ReadId();
        if (n < 1 || static_cast<unsigned>(n) > count) {
            PutMessage(con_, kMsgInvalidId);
            PutMessage(con_, kMsgRange, {1, static_cast<int>(count)});
            return kNothingActivated;
        }
        // A copy keeps the numbering the user has just seen, independent of later listings that
        // clear listed_.
        std::vector<EZPartition*> homes = listed_;
        // With three homes and ID 2, positions 0 and 2 are handled and position 1 is kept.
        for (std::size_t i = 0; i < homes.size(); ++i)
            if (i != static_cast<std::size_t>(n - 1) && HasHomeFile(*session_, *homes[i]))
                RenameHomeFolder(*session_, *homes[i]);
        PutMessage(con_, kMsgRenamed);
        PutMessage(con_, kMsgPressAnyKey);
        con_.ReadKey();
        // The partition found earlier may be one whose folder was just renamed, so the number is
        // looked up again.
        homeNumber_ = FindHomePartition(*session_, *disk);
        // With two homes there is only one folder to rename, so no further scan is made. With
        // three or more the loop condition checks the disk again.
        if (count <= 2)
            break;
    }

    if (homeNumber_ == 0) {
        PutMessage(con_, kMsgNoHome);
        // Passing true makes Select ignore the show, partition and label switches and ask the user
        // instead.
        return Select(*disk, true);
    }
    if (!disk->partitionList)
        ShowError(con_, kErrNoPartitionList, true);
    EZPartition* home = disk->partitionList->FindByIndex(homeNumber_);
    if (!home)
        ShowError(con_, kErrNoPartitionRecord, true);
    // Escape leaves the disk as it is and returns 0; another key activates the home partition.
    // With the /A switch there is no restart, and the run goes on to the check for the
    // configuration program.
    if (!home->Active() || IsHiddenType(home->Type())) {
        PutMessage(con_, kMsgHomeInactive);
        if (con_.ReadKey() == kEsc)
            return 0;
        ActivatePartition(*home);
        if (!cl_.Has(kSwActiveOnly))
            RebootAndExit();
    }
    if (!FileExists(kConfigProgram)) {
        PutMessage(con_, kMsgNoConfigProgram);
        PutMessage(con_, kMsgPressAnyKey);
        con_.ReadKey();
        con_.Put("\r\n");
    }
    return 0;
}

// The switches are tried in a fixed order: show, then partition number, then label, and the prompt
// when none applies. The branches that go on to activate leave an ID and a count, which share the
// checks below.
int BootSelector::Select(EZDisk& disk, bool noSwitches) {
    int id = 0;
    unsigned count = 0;
    if (!noSwitches && cl_.Has(kSwShow)) {
        ListPartitions(disk, false, true);
        return 0;
    } else if (!noSwitches && cl_.Has(kSwPartition)) {
        // A silent listing is still needed, since it fills listed_ and so gives the number its
        // meaning.
        count = ListPartitions(disk, false, false);
        id = DecimalValue(cl_.Value(kSwPartition));
    } else if (!noSwitches && cl_.Has(kSwLabel)) {
        count = ListPartitions(disk, false, false);
        std::string given = cl_.Value(kSwLabel);
        // Label fields are 11 bytes padded with blanks, so "DOS" gets eight blanks before it is
        // compared. A longer text is not shortened. The error message shows the label as it was
        // typed.
        std::string padded = given;
        if (padded.size() < 11)
            padded.resize(11, ' ');
        // The search stops at the first match, so of two partitions with the same label the one
        // with the lower ID is taken.
        for (std::size_t i = 0; i < listed_.size() && id == 0; ++i) {
            const auto& br = listed_[i]->bootRecord;
            if (br && SameTextBlind(br->GetLabel(), padded))
                id = static_cast<int>(i + 1);
        }
        if (id == 0) {
            ShowError(con_, kErrNoLabel, false, {given});
            return kNothingActivated;
        }
    } else {
        count = ListPartitions(disk, false, true);
        PutMessage(con_, kMsgSelectPartition);
        PutMessage(con_, kMsgEnterId);
        id = ReadId();
    }
    // Tested before the range, as an empty list would otherwise be reported with a range of 1 to
    // 0.
    if (count == 0) {
        PutMessage(con_, kMsgNoPrimaries);
        return kNothingActivated;
    }
    if (id < 1 || static_cast<unsigned>(id) > count) {
        PutMessage(con_, kMsgInvalidId);
        PutMessage(con_, kMsgRange, {1, static_cast<int>(count)});
        return kNothingActivated;
    }
    EZPartition* chosen = listed_[static_cast<std::size_t>(id - 1)];
    // Refused before ActivatePartition touches the table, so neither memory nor disk has changed
    // at this point.
    if (chosen->PastDiskEnd()) {
        con_.Put(FormatString("\r\nError: Partition %d1 reaches past the end of the disk and is "
                              "damaged; it is not activated. Nothing was changed.\r\n",
                              {id}));
        return kNothingActivated;
    }
    ActivatePartition(*chosen);
    if (!cl_.Has(kSwActiveOnly))
        RebootAndExit();
    return 0;
}

unsigned BootSelector::ListPartitions(EZDisk& disk, bool onlyHome, bool write) {
    if (!disk.partitionList)
        ShowError(con_, kErrNoPartitionList, true);
    // IDs restart at 1 with each listing, so an ID from an earlier one no longer applies.
    listed_.clear();
    if (write) {
        PutMessage(con_, kMsgDiskRule);
        PutMessage(con_, kMsgListHeader);
        con_.Put("\r\n--  -----------  -----------------  ----------------  ----  -------  "
                 "---------");
    }
    const EZPartitionList& list = *disk.partitionList;
    // Goes by position on the disk, not by table slot. Extended and logical partitions are passed
    // over without using up an ID.
    for (unsigned order = 1; order <= list.nonEmpty; ++order) {
        EZPartition* p = list.FindByOrder(order);
        if (!p || IsExtendedType(p->Type()) || p->logical)
            continue;
        bool holdsHome = false;
        if (onlyHome) {
            holdsHome = HasHomeFile(*session_, *p);
            if (!holdsHome)
                continue;
        }
        // Added before the test of write, so silent and printed listings give a partition the same
        // ID.
        listed_.push_back(p);
        if (!write)
            continue;
        bool isHome = onlyHome ? holdsHome : (homeNumber_ != 0 && p->listIndex == homeNumber_);
        std::uint32_t sectors = p->sectorCount;
        // 2048 sectors of 512 bytes make one megabyte; the remainder becomes a single decimal
        // digit, rounded to the nearest tenth.
        std::uint32_t mb = sectors / 2048;
        std::uint32_t r = sectors % 2048;
        std::uint32_t tenth = r * 10 / 2048;
        if ((r * 10) % 2048 > 1023)
            ++tenth;
        // Rounding can fill the megabyte: 2097104 sectors are 1023 MB and 2000 sectors, the tenth
        // rounds up from 9 to 10, and the result is shown as 1024.0.
        if (tenth == 10) {
            tenth = 0;
            ++mb;
        }
        std::string label = p->bootRecord ? p->bootRecord->GetLabel() : std::string();
        con_.Put("\r\n");
        // The number in parentheses after each conversion is the position of its argument. Blanks
        // replace ",Bootable" on inactive partitions so that the columns after it stay in line.
        con_.Put(FormatString(
            "%c(1)%d(2)  %-11s(3)  %-17s(4)  %s(5)%s(6)  %-4s(7)  %-7s(8)  %7lu(9).%1d(10)",
            {static_cast<char>(p->Active() ? 0x10 : ' '), static_cast<int>(listed_.size()), label,
             p->GetTypeName(),
             p->PastDiskEnd() ? std::string_view("Damaged")
                              : GetMessage(p->logical ? kMsgLogical : kMsgPrimary),
             p->Active() ? GetMessage(kMsgBootable) : std::string_view("         "),
             GetMessage(isHome ? kMsgHome : kMsgNotHome),
             GetMessage(IsHiddenType(p->Type()) ? kMsgNotVisible : kMsgVisible), mb, tenth}));
    }
    return static_cast<unsigned>(listed_.size());
}

// Works through the four primary slots, clearing the active flag in each, so that only the chosen
// one ends up with 0x80.
void BootSelector::ActivatePartition(EZPartition& chosen) {
    EZPartitionList& list = *chosen.disk->partitionList;
    for (unsigned i = 1; i <= 4; ++i) {
        EZPartition* p = list.FindByIndex(i);
        if (!p)
            continue;
        // Slot 3, for example, starts at 446 + 2 * 16 = byte 478 of the sector.
        std::uint8_t* e = list.mbr.data() + 446 + (i - 1) * 16;
        // The chosen partition is hidden here too and made visible again below, so this step has
        // to come first: type 0x06 becomes 0x16 and then 0x06 again. With the /M switch the others
        // keep their types but still lose the active flag.
        if (!cl_.Has(kSwMultiple) && IsHideableType(p->Type()))
            p->entry[4] = HiddenForm(p->Type());
        p->entry[0] = 0;
        if (p == &chosen) {
            if (IsHiddenType(p->Type()))
                p->entry[4] = VisibleForm(p->Type());
            p->entry[0] = 0x80;
        }
        // Only the status and type bytes go back into the sector; start and size stay as they were
        // read.
        e[0] = p->entry[0];
        e[4] = p->entry[4];
    }
    if (chosen.disk->WriteSectors(0, 1, list.mbr.data()) != 1)
        ShowError(con_, kErrWriteMbr, true);
}

void BootSelector::RebootAndExit() {
    // On NT a process must enable its shutdown privilege before it may restart the machine.
    if (platform::EffectiveFamily() == platform::Family::NT)
        platform::EnableShutdownPrivilege();
    auto result = platform::RestartMachine();
    if (result != platform::RestartResult::Started)
        con_.Put("\r\n" + platform::RestartNotDoneText(result) + "\r\n");
    // The exit code is 0 even if the restart did not begin, because the partition has been
    // activated by then.
    throw BootExit{0};
}

} // namespace boottools
