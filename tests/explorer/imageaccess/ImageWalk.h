/*
 * Turns folder listings from image access, mdir with mattrib, and debugfs into the same sorted
 * Entry lists, so that a plain comparison shows a difference. CompareTree and CompareExt2Tree list
 * a folder both ways, compare, then descend into its folders and check the bytes of its files
 * against the tool's output. Fields that a tool does not report are masked or blanked before
 * comparing. Paths are kept in slash form for the tools and converted to backslashes for the
 * image.
 */
#pragma once
// What image access lists and reads, and what mdir, mattrib and mtype say of the same volume.

#include "explorer/imageaccess/ImageAccess.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/fixtures/VolumeCheck.h"

#include <algorithm>
#include <ctime>
#include <sstream>

namespace iatest {

// Sorting looks at the name alone while equality takes in all four fields, so lists line up by
// name and then differ on any attribute, size or stamp.
struct Entry {
    std::string name;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::string modified; // "YYYY-MM-DD  HH:MM" as mdir shows it
    bool operator<(const Entry& o) const { return name < o.name; }
    bool operator==(const Entry& o) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print entries in failure messages, so it
// has to stay in the namespace of Entry.
inline void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.name << ", " << e.attributes << ", " << e.size << ", " << e.modified << "}";
}

// Owns one reference to an image and releases it at the end of the scope. It can be neither copied
// nor moved, which prevents a second Release; OpenImage can still return one because a temporary
// is built directly in the caller's variable.
struct ImageRef {
    IMGACCESS* p = nullptr;
    ImageRef() = default;
    explicit ImageRef(IMGACCESS* image) : p(image) {}
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ~ImageRef() {
        if (p != nullptr)
            p->Release();
    }
    // The cast is unchecked, so it holds just for images whose object really is an IMAGE_ACCESS.
    IMAGE_ACCESS* Image() const { return static_cast<IMAGE_ACCESS*>(p); }
};

// Opens an image; without `code` the open is expected to succeed.
inline ImageRef OpenImage(const std::string& path, IMGACCESS_UI_CALLBACK* ui = nullptr,
                          const std::string& index = "", std::uint32_t* code = nullptr) {
    // Starts as a failure value, so an open that never sets its code does not pass for success.
    std::uint32_t result = 0xFFFF;
    IMGACCESS* image = OpenImageAccess(path.c_str(), index.c_str(), ui, &result);
    if (code != nullptr)
        *code = result;
    else
        EXPECT_EQ(result, 0u) << path;
    // The pointer may be null here, so callers test p before using it.
    return ImageRef(image);
}

// Windows file times count 100 ns units from 1601. 116444736000000000 / 10000000 is 11644473600,
// which leaves 0 and prints as 1970-01-01  00:00. Seconds are dropped, as mdir shows none.
inline std::string MinuteOf(std::uint64_t fileTime) {
    if (fileTime == 0)
        return "";
    std::time_t t = static_cast<std::time_t>(fileTime / 10000000 - 11644473600ull);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d  %H:%M", &tm);
    return text;
}

inline std::vector<Entry> ListImageFolder(IMGACCESS* image, const std::string& folder,
                                          std::uint32_t mask = 0x3F) {
    std::vector<Entry> out;
    char name[300];
    std::uint32_t attributes = 0;
    std::uint64_t modified = 0, size = 0, second = 0, third = 0;
    IMGACCESS_ITERATOR* it = image->FindFirst(folder.c_str(), name, sizeof name, &attributes,
                                              &modified, &size, &second, &third);
    // A folder that cannot be opened gives the same empty list as one with no entries.
    if (it == nullptr)
        return out;
    do {
        // The entry from FindFirst is stored before Next overwrites the shared variables.
        out.push_back({name, attributes & mask, size, MinuteOf(modified)});
    } while (it->Next(name, sizeof name, &attributes, &modified, &size, &second, &third));
    it->Release();
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    return s;
}

// mdir -a of a folder ("/" form below the root) with mattrib's bits: names as the explorer
// shows them (the long name when there is one).
inline std::vector<Entry> ListMdir(const jtfix::Extent& where, const std::string& folder) {
    std::string img = jtfix::MtoolsImage(where);
    auto dir = Mtools({"mdir", "-a", "-i", img, "::" + folder});
    std::map<std::string, std::uint32_t> bits;
    auto attrib = Mtools({"mattrib", "-i", img, "::" + folder + "/*"});
    std::istringstream ain(attrib.out);
    for (std::string l; std::getline(ain, l);) {
        // The flags stand before the "::" and the path after it; lines without both parts are
        // passed over.
        std::size_t at = l.find("::");
        if (at == std::string::npos || at < 11)
            continue;
        std::string flags = l.substr(0, at);
        std::string path = l.substr(at + 2);
        // Keyed by the last path component, so ::/Datos/GRANDE.BIN is stored under GRANDE.BIN.
        std::string leaf = path.substr(path.find_last_of('/') + 1);
        std::uint32_t v = 0;
        if (flags.find('A') != std::string::npos)
            v |= 0x20;
        if (flags.find('S') != std::string::npos)
            v |= 0x04;
        if (flags.find('H') != std::string::npos)
            v |= 0x02;
        if (flags.find('R') != std::string::npos)
            v |= 0x01;
        // The DOS attribute bits: a line with A, S and R gives 0x20 + 0x04 + 0x01 = 0x25.
        bits[leaf] = v;
    }
    std::vector<Entry> out;
    std::istringstream in(dir.out);
    for (std::string l; std::getline(in, l);) {
        // "NAME     EXT  size|<DIR> YYYY-MM-DD  HH:MM  long name"
        if (l.size() < 30 || l[8] != ' ')
            continue;
        // The short name fills columns 0 to 7 and the extension 9 to 11, so the free-form fields
        // start at 12.
        std::istringstream fields(l.substr(12));
        std::string size, date, time;
        fields >> size >> date >> time;
        if (time.size() == 4 && time[1] == ':')
            time.insert(0, "0"); // mdir gives hours below ten one digit
        // The heading and the totals also reach this point; a date and time of the right shape
        // mark a real entry.
        if (date.size() != 10 || date[4] != '-' || time.size() != 5 || time[2] != ':')
            continue;
        std::string longName;
        std::getline(fields, longName);
        Entry e;
        std::string base = Trim(l.substr(0, 8)), ext = Trim(l.substr(9, 3));
        // No dot is added without an extension, so a folder DATOS does not become "DATOS.".
        std::string shortName = ext.empty() ? base : base + "." + ext;
        longName = Trim(longName);
        e.name = longName.empty() ? shortName : longName;
        bool isDir = size == "<DIR>";
        e.size = isDir ? 0 : std::stoull(size);
        // A name that mattrib did not list keeps just its folder bit.
        e.attributes = (isDir ? 0x10 : 0) | (bits.count(e.name) ? bits[e.name] : 0);
        e.modified = date + "  " + time;
        out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The whole of a file read through a handle in pieces of `piece` bytes; false when a read fails.
inline bool ReadWhole(IMGACCESS* image, const std::string& path, std::string* bytes,
                      std::uint32_t piece = 7000) {
    IMGACCESS_FILEHANDLE* h = image->OpenFile(path.c_str());
    if (h == nullptr)
        return false;
    std::uint64_t size = h->GetSize();
    // Sized in advance, so after a failed read the part not reached stays zero.
    bytes->assign(size, '\0');
    std::uint64_t at = 0;
    bool ok = true;
    while (ok && at < size) {
        // 7000 is no multiple of 512, so pieces begin and end inside sectors. A file of 20000
        // bytes is read as 7000, 7000 and 6000; an empty one skips the loop and succeeds.
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, size - at));
        std::uint32_t got = 0;
        // A short read counts as a failure, even when Read itself reports success.
        ok = h->Read(bytes->data() + at, n, &got) && got == n;
        at += n;
    }
    h->Release();
    return ok;
}

inline std::string Mtype(const jtfix::Extent& where, const std::string& path) {
    return Mtools({"mtype", "-i", jtfix::MtoolsImage(where), "::" + path}).out;
}

// Every folder of a FAT partition, walked through the image, equals mdir's listing; every file
// equals mtype's bytes.
inline void CompareTree(IMGACCESS* image, int partition, const jtfix::Extent& where,
                        const std::string& folder, int* files) {
    std::string inside = folder;
    std::replace(inside.begin(), inside.end(), '/', '\\');
    // The root is the empty string; "/Datos" in partition 0 becomes \Partition0\Datos.
    std::string imagePath = "\\Partition" + std::to_string(partition) + inside;
    auto ours = ListImageFolder(image, imagePath.empty() ? "\\" : imagePath + "\\");
    auto theirs = ListMdir(where, folder.empty() ? "/" : folder);
    // A failure ends this call alone and the callers carry on, so the files skipped show up as a
    // lower count.
    ASSERT_EQ(ours, theirs) << "folder " << folder;
    for (const Entry& e : ours) {
        // Compared in the listing above but not entered, or the walk would never end.
        if (e.name == "." || e.name == "..")
            continue;
        std::string child = folder + "/" + e.name;
        if (e.attributes & 0x10) {
            CompareTree(image, partition, where, child, files);
            continue;
        }
        std::string bytes;
        std::string winPath = imagePath + "\\" + e.name;
        ASSERT_TRUE(ReadWhole(image, winPath, &bytes)) << winPath;
        ASSERT_EQ(bytes.size(), e.size) << winPath;
        ASSERT_TRUE(bytes == Mtype(where, child)) << winPath;
        // Reached after size and bytes have both matched.
        ++*files;
    }
}

// debugfs's "ls -p" of an ext2 folder: names, the folder bit and sizes.
inline std::vector<Entry> ListDebugfs(const jtfix::Extent& where, const std::string& folder) {
    // The quotes keep a name with spaces as one debugfs argument.
    auto r = jtfix::Ext2Debugfs(where, "ls -p \"" + (folder.empty() ? "/" : folder) + "\"");
    std::vector<Entry> out;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        // "/inode/mode/uid/gid/name/size/"
        std::vector<std::string> f;
        std::size_t at = 0;
        // The leading slash makes field 0 empty: "/12/100644/0/0/EXT2.TXT/5/" puts the mode in
        // f[2], the name in f[5] and the size in f[6].
        while (at < l.size()) {
            std::size_t end = l.find('/', at);
            if (end == std::string::npos)
                break;
            f.push_back(l.substr(at, end - at));
            at = end + 1;
        }
        if (f.size() < 7 || f[5].empty())
            continue;
        Entry e;
        e.name = f[5];
        // The mode is octal and its top bits give the type: 040755 masks to 0040000, a folder, and
        // 100644 to 0100000, a file.
        bool isDir = !f[2].empty() && (std::stoul(f[2], nullptr, 8) & 0170000) == 0040000;
        e.attributes = isDir ? 0x10 : 0;
        e.size = isDir || f[6].empty() ? 0 : std::stoull(f[6]);
        out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An ext2 tree through the image against debugfs: names, folders, sizes, and every file's bytes
// against debugfs's cat.
inline void CompareExt2Tree(IMGACCESS* image, int partition, const jtfix::Extent& where,
                            const std::string& folder, int* files) {
    std::string inside = folder;
    std::replace(inside.begin(), inside.end(), '/', '\\');
    std::string imagePath = "\\Partition" + std::to_string(partition) + inside;
    // Only the folder bit is kept, as ListDebugfs supplies no other attribute.
    auto ours = ListImageFolder(image, imagePath + "\\", 0x10);
    for (Entry& e : ours) {
        // ListDebugfs leaves stamps empty and folder sizes 0, so ours are blanked to match; file
        // sizes stay and are compared.
        e.modified.clear();
        if (e.attributes & 0x10)
            e.size = 0;
    }
    ASSERT_EQ(ours, ListDebugfs(where, folder)) << "folder " << folder;
    for (const Entry& e : ours) {
        // lost+found has to appear in both listings but is not walked.
        if (e.name == "." || e.name == ".." || e.name == "lost+found")
            continue;
        std::string child = folder + "/" + e.name;
        if (e.attributes & 0x10) {
            CompareExt2Tree(image, partition, where, child, files);
            continue;
        }
        std::string bytes;
        std::string winPath = imagePath + "\\" + e.name;
        ASSERT_TRUE(ReadWhole(image, winPath, &bytes)) << winPath;
        ASSERT_EQ(bytes.size(), e.size) << winPath;
        ASSERT_TRUE(bytes == jtfix::Ext2Debugfs(where, "cat \"" + child + "\"").out) << winPath;
        ++*files;
    }
}

} // namespace iatest
