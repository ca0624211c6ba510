/*
 * Loads a definition from an INI file, changes its partition list and options in memory, and saves
 * it through a temporary file. The selected partitions live in one text such as "d1p2 d2p1", which
 * NextPartitionItem walks and the other list methods search, extend or cut. Numbers in that text
 * count from 1 while the snapshot is indexed from 0, so methods shift by one where the two meet.
 * The path methods at the end split an image path and match it with the snapshot to tell where the
 * image would land.
 */
#include "frontend/model/ImageConfig.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/IniCrypt.h"
#include "engine/support/JTString.h"
#include "frontend/model/ProcessSnapshot.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Lower(std::string text) {
    // tolower is undefined for negative values, so each char passes through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lowering works byte for byte, so a position found in the lowered copy also holds in the original
// text.
std::size_t FindNoCase(const std::string& text, const std::string& pattern, std::size_t from) {
    return Lower(text).find(Lower(pattern), from);
}

// Like atol on a part of the text: non-numeric text gives 0.
int NumberIn(const std::string& text, std::size_t first, std::size_t last) {
    // Covers an item without digits, such as "d1p" at the end of the text, where first equals
    // last.
    if (last <= first)
        return 0;
    return static_cast<int>(std::strtol(text.substr(first, last - first).c_str(), nullptr, 10));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement is not itself replaced. The
    // pattern must not be empty, since an empty one matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

ImageConfig::ImageConfig() {
    // Before the start-up snapshot is taken, the definition begins with an empty one, which Load
    // fills from the file.
    if (IsSnapshotTaken())
        snapshot_.Assign(ProcessSnapshot());
}

// Puts the text on one line, because SetString refuses CR and LF: a, CR, LF, b is stored as a\nb,
// and a quote gets a backslash in front.
std::string ImageConfig::EncodeDescription(const std::string& text) {
    std::string stored;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            stored += "\\n";
        else if (c == '"')
            stored += "\\\"";
        else
            stored += c;
    }
    return stored;
}

// Line ends come back as CR LF even where the text given to EncodeDescription had a lone LF.
std::string ImageConfig::DecodeDescription(const std::string& stored) {
    return ReplaceAll(ReplaceAll(stored, "\\\"", "\""), "\\n", "\r\n");
}

std::string ImageConfig::GetDescription() const {
    return DecodeDescription(description_);
}

void ImageConfig::SetDescription(const std::string& text) {
    description_ = EncodeDescription(text);
}

// Values go straight into the members and the chain stops at the first failure, so after false the
// object can hold a mix of new and old values, and path_ already names the new file.
bool ImageConfig::Load(const std::string& path) {
    using namespace defini;
    path_ = path;
    IniCrypt ini;
    if (!ini.Open(JTString(path.c_str()), false, false))
        return false;
    if (ini.IsScrambled() != scrambled_)
        return false;
    // WriteTo stores version 1, the lowest this chain lets through.
    const bool ok = GetDouble(ini, "FileInfo", "Version", version_) &&
                    GetString(ini, "FileInfo", "OriginalPath", folderText_) &&
                    GetString(ini, "FileInfo", "ConfigurationName", nameText_) && version_ >= 1.0 &&
                    GetString(ini, "ImageCreation", "Partitions", partitions_) &&
                    GetString(ini, "ImageCreation", "ImageFile", imageFile_) &&
                    GetString(ini, "ImageCreation", "Compression", compression_) &&
                    GetString(ini, "ImageCreation", "Password", password_) &&
                    GetInt(ini, "ImageCreation", "SplitSize", splitSize_) &&
                    GetString(ini, "ImageCreation", "Description", description_) &&
                    GetBool(ini, "ImageCreation", "IFC", ifc_) &&
                    GetBool(ini, "ImageCreation", "RAV", rav_) &&
                    GetBool(ini, "ImageCreation", "VIP", vip_) && snapshot_.Read(ini);
    ini.Close();
    return ok;
}

// An empty path saves to the path already held; a given one replaces it even if the write then
// fails.
bool ImageConfig::Save(const std::string& path) {
    if (!path.empty())
        path_ = path;
    if (path_.empty())
        return false;
    return WriteFile();
}

// For C:\Img\Daily.trd the folder is C:\Img and the name is Daily. Without a backslash both are
// empty; without .trd behind the last backslash only the name is.
void ImageConfig::ComputeNames() {
    const std::size_t slash = path_.rfind('\\');
    folderText_ = slash == std::string::npos ? std::string() : path_.substr(0, slash);
    nameText_.clear();
    if (slash != std::string::npos) {
        const std::size_t ext = FindNoCase(path_, ".trd", slash + 1);
        if (ext != std::string::npos)
            nameText_ = path_.substr(slash + 1, ext - slash - 1);
    }
}

bool ImageConfig::WriteTo(const std::string& target) {
    using namespace defini;
    IniCrypt ini;
    if (!ini.Open(JTString(target.c_str()), true, scrambled_))
        return false;
    const bool ok = SetString(ini, "FileInfo", "Version", "1") &&
                    SetString(ini, "FileInfo", "OriginalPath", folderText_) &&
                    SetString(ini, "FileInfo", "ConfigurationName", nameText_) &&
                    SetString(ini, "ImageCreation", "Partitions", partitions_) &&
                    SetString(ini, "ImageCreation", "ImageFile", imageFile_) &&
                    SetString(ini, "ImageCreation", "Compression", compression_) &&
                    SetString(ini, "ImageCreation", "Password", password_) &&
                    SetInt(ini, "ImageCreation", "SplitSize", splitSize_) &&
                    SetString(ini, "ImageCreation", "Description", description_) &&
                    SetBool(ini, "ImageCreation", "IFC", ifc_) &&
                    SetBool(ini, "ImageCreation", "RAV", rav_) &&
                    SetBool(ini, "ImageCreation", "VIP", vip_) && snapshot_.Write(ini);
    // Runs even when a key failed, and its own failure also fails the write, so WriteFile does not
    // put such a file in place.
    const bool closed = ini.Close();
    return ok && closed;
}

bool ImageConfig::WriteFile() {
    // Must come before WriteTo, which stores both names. They derive from path_, so the .new
    // suffix does not reach them.
    ComputeNames();
    const std::string fresh = path_ + ".new";
    if (!WriteTo(fresh)) {
        fsxDelete(fresh.c_str());
        return false;
    }
    // One rename over the old file: a reader finds the old definition or the new one, and a
    // failed write leaves the old one whole.
    if (!fsxReplace(fresh.c_str(), path_.c_str())) {
        fsxDelete(fresh.c_str());
        return false;
    }
    return true;
}

// The position is a cursor: start at 0 and hand it back as returned. In "d1p2 d1p3" the first call
// finds d at 0, p at 2 and the space at 4, giving disk 1, partition 2 and position 5. On false no
// argument is changed.
bool ImageConfig::NextPartitionItem(int& position, int& disk, int& partition) const {
    if (position < 0)
        return false;
    const std::size_t i = partitions_.find_first_of("dD", static_cast<std::size_t>(position));
    if (i == std::string::npos)
        return false;
    const std::size_t j = partitions_.find_first_of("pP", i + 1);
    if (j == std::string::npos)
        return false;
    std::size_t k = partitions_.find(' ', j + 1);
    // The last item has no space behind it; the position then becomes size + 1, from where the
    // next search finds nothing.
    if (k == std::string::npos)
        k = partitions_.size();
    disk = NumberIn(partitions_, i + 1, j);
    partition = NumberIn(partitions_, j + 1, k);
    position = static_cast<int>(k + 1);
    return true;
}

// Items are compared as numbers, so D01P2 in a loaded text also matches disk 1, partition 2.
bool ImageConfig::ContainsPartition(int disk, int partition) const {
    int position = 0;
    int d = 0;
    int p = 0;
    while (NextPartitionItem(position, d, p))
        if (d == disk && p == partition)
            return true;
    return false;
}

// A pair already in the list is appended again; ContainsPartition tells beforehand whether it is
// there.
bool ImageConfig::AddPartition(int disk, int partition) {
    if (!FindSnapshotPartition(disk, partition))
        return false;
    // Removing the last item leaves the space in front of it, so a separator is added only where
    // none remains.
    if (!partitions_.empty() && partitions_.back() != ' ')
        partitions_ += ' ';
    partitions_ += 'd';
    partitions_ += std::to_string(disk);
    partitions_ += 'p';
    partitions_ += std::to_string(partition);
    return true;
}

void ImageConfig::RemovePartitionRange(int from, int& to) {
    // The cursor behind the last item is size + 1, so both ends are clamped before erasing.
    const std::size_t first = std::min(static_cast<std::size_t>(from), partitions_.size());
    const std::size_t last = std::min(static_cast<std::size_t>(to), partitions_.size());
    if (last > first)
        partitions_.erase(first, last - first);
    to = from;
}

// Looking up an entry of snapshot_ in snapshot_ itself serves as an existence test; the two
// results are dropped.
bool ImageConfig::FindSnapshotPartition(int disk, int partition) const {
    int outDisk = 0;
    std::uint32_t nonFree = 0;
    return snapshot_.FindPartition(snapshot_, disk - 1, partition - 1, outDisk, nonFree);
}

bool ImageConfig::ContainsDriveLetter(char letter) const {
    int disk = 0;
    int entry = 0;
    if (!snapshot_.FindByDriveLetter(letter, disk, entry))
        return false;
    return ContainsPartition(disk + 1, entry + 1);
}

bool ImageConfig::RefreshFromSnapshot() {
    if (!IsSnapshotTaken())
        return false;
    // Must come before the walk, because FindSnapshotPartition tests against snapshot_.
    snapshot_.Assign(ProcessSnapshot());
    int position = 0;
    for (;;) {
        const int before = position;
        int disk = 0;
        int partition = 0;
        if (!NextPartitionItem(position, disk, partition))
            break;
        if (!FindSnapshotPartition(disk, partition)) {
            // Moves the cursor back to the gap, so the item that slid into it is read next. If
            // d1p3 is gone from "d1p2 d1p3 d2p1", characters 5 to 9 are erased and the walk goes
            // on at 5 with d2p1.
            RemovePartitionRange(before, position);
        }
    }
    return true;
}

bool ImageConfig::MatchesSnapshot() const {
    return IsSnapshotTaken() && snapshot_.Equals(ProcessSnapshot());
}

bool ImageConfig::SplitImagePath(const std::string& path, int& disk, int& partition,
                                 std::string& root, std::string& folder, std::string& file) {
    std::size_t r = 0;
    if (path.size() >= 2 && path[1] == ':') {
        r = 2;
        disk = partition = 0;
    } else {
        const std::string marker = "\\\\.\\Disk";
        const std::size_t found = FindNoCase(path, marker, 0);
        if (found == std::string::npos)
            return false;
        const std::size_t a = found + marker.size();
        const std::size_t b = FindNoCase(path, ".Part", a);
        if (b == std::string::npos)
            return false;
        const std::size_t c = b + 5;
        r = path.find('\\', c);
        if (r == std::string::npos)
            return false;
        disk = NumberIn(path, a, b);
        partition = NumberIn(path, c, r);
    }
    const std::size_t s = path.rfind('\\');
    if (s == std::string::npos || s < r)
        return false;
    root = path.substr(0, r);
    folder = path.substr(r, s - r + 1);
    file = path.substr(s + 1);
    return true;
}

// The number counts from 1 while NonFreePartNumber counts from 0. The text is set only on success.
bool ImageConfig::GetSnapshotDriveLetter(int disk, int number, std::string& text) const {
    if (disk < 1 || disk > snapshot_.GetDiskCount())
        return false;
    const DiskInfo& info = snapshot_.GetDisk(disk - 1);
    for (int p = 0; p < info.GetPartitionCount(); ++p) {
        const PartitionInfo& part = info.GetPartition(p);
        if (part.NonFreePartNumber != static_cast<std::uint32_t>(number - 1))
            continue;
        // A hidden partition with '*' is still returned, as "*:", which CheckImageTarget reports
        // as 2.
        if (part.DriveLetter == '*' && !part.IsHidden)
            return false;
        text = std::string(1, part.DriveLetter) + ":";
        return true;
    }
    return false;
}

bool ImageConfig::IsTargetOnSelectedPartition(const std::string& path) const {
    int disk = 0;
    int partition = 0;
    std::string root, folder, file;
    if (!SplitImagePath(path, disk, partition, root, folder, file))
        return false;
    if (disk != 0 && partition != 0) {
        if (disk < 1 || disk > snapshot_.GetDiskCount())
            return false;
        const DiskInfo& info = snapshot_.GetDisk(disk - 1);
        // The path counts by NonFreePartNumber, the list by place on the disk. If the entry at
        // index 1 has NonFreePartNumber 0, Part1 in the path is looked up as p2.
        for (int p = 0; p < info.GetPartitionCount(); ++p)
            if (info.GetPartition(p).NonFreePartNumber == static_cast<std::uint32_t>(partition - 1))
                return ContainsPartition(disk, p + 1);
        return false;
    }
    return !root.empty() && ContainsDriveLetter(root[0]);
}

// Returns how far the path could be followed: 0 not splittable, 1 no drive letter found, 2 letter
// is '*', 3 folder missing, 4 file name empty or file missing, 5 file exists.
int ImageConfig::CheckImageTarget(const std::string& path) const {
    int disk = 0;
    int partition = 0;
    std::string root, folder, file;
    if (!SplitImagePath(path, disk, partition, root, folder, file))
        return 0;
    // A root longer than "C:" is the device form. It is swapped for the drive letter, so the
    // existence tests below run on a path such as D:\Img\.
    if (root.size() > 2) {
        std::string letter;
        if (!GetSnapshotDriveLetter(disk, partition, letter))
            return 1;
        root = letter;
        if (root[0] == '*')
            return 2;
    }
    if (!fsxExists((root + folder).c_str()))
        return 3;
    if (file.empty() || !fsxExists((root + folder + file).c_str()))
        return 4;
    return 5;
}
