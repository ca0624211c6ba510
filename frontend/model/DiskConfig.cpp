/*
 * Holds a snapshot of disks and their partitions, stores it in INI form, and compares it with
 * another snapshot. Read and Write walk the same numbered sections through the typed helpers in
 * defini, and both stop at the first helper that returns false. Resize changes a vector and its
 * counter together, and the loops rely on the two agreeing. FindPartition carries a partition
 * known in one snapshot over to another by its start position, since its numbers may have changed
 * in between.
 */
#include "frontend/model/DiskConfig.h"

#include "engine/support/IniCrypt.h"
#include "engine/support/JTString.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace defini {

namespace {
JTString J(const char* text) {
    return JTString(text);
}
bool HasLineBreak(const std::string& value) {
    return value.find_first_of("\r\n") != std::string::npos;
}
} // namespace

// On failure value keeps what it held. A null text pointer counts as an empty string, because
// assigning null to a std::string is not allowed.
bool GetString(IniCrypt& ini, const char* section, const char* key, std::string& value) {
    JTString text;
    if (!ini.GetString(J(section), J(key), text))
        return false;
    const char* bytes = text.CStr();
    value = bytes ? bytes : "";
    return true;
}

bool GetInt(IniCrypt& ini, const char* section, const char* key, int& value) {
    return ini.GetInt(J(section), J(key), value);
}

bool GetULong(IniCrypt& ini, const char* section, const char* key, std::uint32_t& value) {
    // The store wants an unsigned long, which is wider than 32 bits on some platforms, so the
    // number passes through a local and only its low 32 bits are kept.
    unsigned long number = 0;
    if (!ini.GetULong(J(section), J(key), number))
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool GetBool(IniCrypt& ini, const char* section, const char* key, bool& value) {
    return ini.GetBool(J(section), J(key), value);
}

bool GetDouble(IniCrypt& ini, const char* section, const char* key, double& value) {
    return ini.GetDouble(J(section), J(key), value);
}

// The other setters pass through here with their value already turned into text. A line break is
// refused because in an INI file it would end the entry early and turn the rest into a line of its
// own. The text is also cut at the first zero character.
bool SetString(IniCrypt& ini, const char* section, const char* key, const std::string& value) {
    if (HasLineBreak(value))
        return false;
    return ini.SetString(J(section), J(key), J(value.c_str()));
}

bool SetInt(IniCrypt& ini, const char* section, const char* key, long value) {
    return SetString(ini, section, key, std::to_string(value));
}

bool SetULong(IniCrypt& ini, const char* section, const char* key, std::uint32_t value) {
    return SetString(ini, section, key, std::to_string(value));
}

bool SetBool(IniCrypt& ini, const char* section, const char* key, bool value) {
    return SetString(ini, section, key, value ? "TRUE" : "FALSE");
}

} // namespace defini

namespace {
// Counts come from files too: a negative one, or one no definition text could hold, is refused
// before anything is allocated.
template <typename T> bool ResizeArray(std::vector<T>& items, int& counter, int count) {
    // The range test must precede the cast below, which would turn -1 into a huge unsigned size.
    if (count < 0 || count > kMaxSnapshotEntries)
        return false;
    try {
        items.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only after the resize has succeeded, so that a failure leaves the counter matching the
    // old vector.
    counter = count;
    return true;
}
} // namespace

bool DiskInfo::Resize(int count) {
    return ResizeArray(partitions_, PartitionCount, count);
}

bool DiskConfig::Resize(int count) {
    return ResizeArray(disks_, DiskCount, count);
}

// The copy is made aside and then swapped in, so running out of memory leaves the old snapshot
// whole. The return value is the same in both cases.
DiskConfig& DiskConfig::Assign(const DiskConfig& other) {
    if (this == &other)
        return *this;
    try {
        std::vector<DiskInfo> copy = other.disks_;
        disks_.swap(copy);
        DiskCount = other.DiskCount;
    } catch (const std::bad_alloc&) {
    }
    return *this;
}

// Compares by position, so the same partitions in another order count as different. The counts are
// compared before each loop, which keeps the index valid on both sides.
bool DiskConfig::Equals(const DiskConfig& other) const {
    if (DiskCount != other.DiskCount)
        return false;
    for (int d = 0; d < DiskCount; ++d) {
        const DiskInfo& a = disks_[d];
        const DiskInfo& b = other.disks_[d];
        if (a.DiskNumber != b.DiskNumber || a.DiskSizeMB != b.DiskSizeMB ||
            a.PartitionCount != b.PartitionCount)
            return false;
        for (int p = 0; p < a.PartitionCount; ++p) {
            const PartitionInfo& x = a.GetPartition(p);
            const PartitionInfo& y = b.GetPartition(p);
            // SectorsUsed is left out: files written on a partition do not change its layout.
            if (x.PartitionNumber != y.PartitionNumber ||
                x.NonFreePartNumber != y.NonFreePartNumber || x.SectorCount != y.SectorCount ||
                x.IsActive != y.IsActive || x.IsHidden != y.IsHidden ||
                x.IsLogical != y.IsLogical || x.FileSystemType != y.FileSystemType ||
                x.PartitionType != y.PartitionType || x.DriveLetter != y.DriveLetter ||
                x.VolumeLabel != y.VolumeLabel)
                return false;
        }
    }
    return true;
}

int DiskConfig::GetTotalPartitionCount() const {
    int total = 0;
    for (int d = 0; d < DiskCount; ++d)
        total += disks_[d].PartitionCount;
    return total;
}

// Finds the partition of this snapshot that matches the one numbered entry in other, on the disk
// at the same index. The start sector is not stored, so it is worked out by adding up the sizes of
// the partitions before it. The outputs mean something only when the result is true.
bool DiskConfig::FindPartition(const DiskConfig& other, int disk, int entry, int& outDisk,
                               std::uint32_t& outNonFree) const {
    if (disk < 0 || disk >= DiskCount || disk >= other.DiskCount)
        return false;
    const DiskInfo& theirs = other.disks_[disk];
    // 64 bits are needed because the sizes are 32-bit: 3,000,000,000 plus 2,000,000,000 sectors
    // would already overflow.
    std::uint64_t offset = 0;
    const PartitionInfo* wanted = nullptr;
    for (int p = 0; p < theirs.PartitionCount; ++p) {
        const PartitionInfo& candidate = theirs.GetPartition(p);
        // entry is a PartitionNumber, not an index into the array.
        if (candidate.PartitionNumber == static_cast<std::uint32_t>(entry)) {
            wanted = &candidate;
            break;
        }
        offset += candidate.SectorCount;
    }
    if (!wanted)
        return false;
    const DiskInfo& mine = disks_[disk];
    std::uint64_t sum = 0;
    const PartitionInfo* found = nullptr;
    for (int p = 0; p < mine.PartitionCount; ++p) {
        // Tested before adding, so that offset 0 finds the first partition. With offset 300 and
        // sizes 100, 200 and 50, the sum runs 0, 100, 300 and the third one matches. With sizes
        // 150 and 200 it jumps from 150 to 350, so no partition starts there and the search fails.
        if (sum == offset) {
            found = &mine.GetPartition(p);
            break;
        }
        sum += mine.GetPartition(p).SectorCount;
        if (sum > offset)
            return false;
    }
    if (!found)
        return false;
    // The same start is not enough: size, kind and label must agree too. The drive letter and the
    // active and hidden flags are not compared, so a change in those still gives a match.
    if (found->SectorCount != wanted->SectorCount || found->IsLogical != wanted->IsLogical ||
        found->FileSystemType != wanted->FileSystemType ||
        found->PartitionType != wanted->PartitionType || found->VolumeLabel != wanted->VolumeLabel)
        return false;
    outDisk = disk;
    outNonFree = found->NonFreePartNumber;
    // An entry without such a number cannot be handed back as a match.
    return outNonFree != PartitionInfo::kNoNumber;
}

// outEntry is an array index, unlike the PartitionNumber that FindPartition takes. Only the
// argument is converted to upper case, so stored letters must already be capitals to be found. The
// first match in disk order wins.
bool DiskConfig::FindByDriveLetter(char letter, int& outDisk, int& outEntry) const {
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (int d = 0; d < DiskCount; ++d) {
        const DiskInfo& disk = disks_[d];
        for (int p = 0; p < disk.PartitionCount; ++p) {
            const PartitionInfo& part = disk.GetPartition(p);
            if (part.DriveLetter == wanted && part.NonFreePartNumber != PartitionInfo::kNoNumber) {
                outDisk = d;
                outEntry = p;
                return true;
            }
        }
    }
    return false;
}

namespace {
// Section numbers start at 1 while the arrays start at 0: the third partition of the second disk
// is kept in "Disk2.Partition3".
std::string DiskSection(int n) {
    return "Disk" + std::to_string(n);
}
std::string PartitionSection(int n, int m) {
    return DiskSection(n) + ".Partition" + std::to_string(m);
}
} // namespace

// Fills the object in place, so after a false result it may hold a mixture of new and old entries
// and should not be used. Each array is resized before its entries are read.
bool DiskConfig::Read(IniCrypt& ini) {
    using namespace defini;
    int count = 0;
    int total = 0;
    // The total has to be present, but it is not checked against the counts of the single disks.
    if (!GetInt(ini, "DiskConfig", "DiskCount", count) ||
        !GetInt(ini, "DiskConfig", "PartitionCount", total) || !Resize(count))
        return false;
    for (int n = 1; n <= count; ++n) {
        DiskInfo& disk = disks_[n - 1];
        const std::string section = DiskSection(n);
        int number = 0;
        int size = 0;
        int parts = 0;
        if (!GetInt(ini, section.c_str(), "DiskNumber", number))
            return false;
        disk.DiskNumber = static_cast<std::uint32_t>(number);
        if (!GetInt(ini, section.c_str(), "DiskSizeMB", size))
            return false;
        disk.DiskSizeMB = static_cast<std::uint32_t>(size);
        if (!GetInt(ini, section.c_str(), "PartitionCount", parts) || !disk.Resize(parts))
            return false;
        for (int m = 1; m <= parts; ++m) {
            PartitionInfo& part = disk.GetPartition(m - 1);
            const std::string ps = PartitionSection(n, m);
            const char* s = ps.c_str();
            // The disk number repeated in each partition section must be readable, yet its value
            // is not used.
            int ignored = 0;
            int partNumber = 0;
            int nonFree = 0;
            int fsType = 0;
            int partType = 0;
            std::string letter;
            if (!GetInt(ini, s, "DiskNumber", ignored) ||
                !GetInt(ini, s, "PartitionNumber", partNumber))
                return false;
            part.PartitionNumber = static_cast<std::uint32_t>(partNumber);
            if (!GetInt(ini, s, "NonFreePartNumber", nonFree))
                return false;
            part.NonFreePartNumber = static_cast<std::uint32_t>(nonFree);
            if (!GetULong(ini, s, "SectorCount", part.SectorCount) ||
                !GetULong(ini, s, "SectorsUsed", part.SectorsUsed) ||
                !GetBool(ini, s, "IsActive", part.IsActive) ||
                !GetBool(ini, s, "IsHidden", part.IsHidden) ||
                !GetBool(ini, s, "IsLogical", part.IsLogical) ||
                !GetInt(ini, s, "FileSystemType", fsType))
                return false;
            part.FileSystemType = static_cast<std::uint32_t>(fsType);
            if (!GetInt(ini, s, "PartitionType", partType))
                return false;
            part.PartitionType = static_cast<std::uint32_t>(partType);
            if (!GetString(ini, s, "DriveLetter", letter))
                return false;
            // An empty text stands for no drive letter and becomes 0.
            part.DriveLetter = letter.empty() ? 0 : letter[0];
            if (!GetString(ini, s, "VolumeLabel", part.VolumeLabel))
                return false;
        }
    }
    return true;
}

// Writes the keys that Read demands, the partition total included. Entries written before a
// failure stay in the store.
bool DiskConfig::Write(IniCrypt& ini) const {
    using namespace defini;
    if (!SetInt(ini, "DiskConfig", "DiskCount", DiskCount) ||
        !SetInt(ini, "DiskConfig", "PartitionCount", GetTotalPartitionCount()))
        return false;
    for (int n = 1; n <= DiskCount; ++n) {
        const DiskInfo& disk = disks_[n - 1];
        const std::string section = DiskSection(n);
        if (!SetInt(ini, section.c_str(), "DiskNumber", static_cast<long>(disk.DiskNumber)) ||
            !SetInt(ini, section.c_str(), "DiskSizeMB", static_cast<long>(disk.DiskSizeMB)) ||
            !SetInt(ini, section.c_str(), "PartitionCount", disk.PartitionCount))
            return false;
        for (int m = 1; m <= disk.PartitionCount; ++m) {
            const PartitionInfo& part = disk.GetPartition(m - 1);
            const std::string ps = PartitionSection(n, m);
            const char* s = ps.c_str();
            // NonFreePartNumber is written as a signed number: 4294967295 becomes -1, which Read
            // fetches as an int and casts back to the same value. A drive letter of 0 is stored as
            // an empty text, because SetString stops at the zero character.
            if (!SetInt(ini, s, "DiskNumber", static_cast<long>(disk.DiskNumber)) ||
                !SetInt(ini, s, "PartitionNumber", static_cast<long>(part.PartitionNumber)) ||
                !SetInt(ini, s, "NonFreePartNumber",
                        static_cast<std::int32_t>(part.NonFreePartNumber)) ||
                !SetULong(ini, s, "SectorCount", part.SectorCount) ||
                !SetULong(ini, s, "SectorsUsed", part.SectorsUsed) ||
                !SetBool(ini, s, "IsActive", part.IsActive) ||
                !SetBool(ini, s, "IsHidden", part.IsHidden) ||
                !SetBool(ini, s, "IsLogical", part.IsLogical) ||
                !SetInt(ini, s, "FileSystemType", static_cast<long>(part.FileSystemType)) ||
                !SetInt(ini, s, "PartitionType", static_cast<long>(part.PartitionType)) ||
                !SetString(ini, s, "DriveLetter", std::string(1, part.DriveLetter)) ||
                !SetString(ini, s, "VolumeLabel", part.VolumeLabel))
                return false;
        }
    }
    return true;
}
