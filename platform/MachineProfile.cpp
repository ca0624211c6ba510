/*
 * Builds the description of the PC that programs see and answers questions about it. Machine()
 * loads it on first use: a file named by JT_MACHINE goes through LoadFile and Parse, and without
 * that variable HostDefault lists this Linux host's disks and mounts. The profile, its load error
 * and the build family share one State, whose mutex is held while the profile is loaded, dropped
 * or replaced. The Effective functions, IsAdmin and the two problem reporters start from
 * Machine(), so they may trigger the load, and then settle what the profile leaves open.
 */
#include "platform/MachineProfile.h"

#include "platform/RemovableMedia.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, so a char above 0x7F has to pass through unsigned
    // char first.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Blank-only input gives an empty string, because the second loop stops at b. isspace also matches
// a carriage return, so lines from files with CRLF ends lose it here.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// A ';' starts a comment at the start of a line or after white space, so that values such as
// paths may still hold a ';'.
std::string StripComment(std::string_view line) {
    // "path = /a;b ; image" is cut to "path = /a;b ": the first ';' follows a letter and stays,
    // the second follows a blank.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ';' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
            return std::string(line.substr(0, i));
    }
    return std::string(line);
}

// nullopt means the word is not understood, which callers report as an error instead of taking it
// for "no".
std::optional<bool> ParseBool(const std::string& v) {
    std::string l = Lower(v);
    if (l == "yes" || l == "true" || l == "1" || l == "on")
        return true;
    if (l == "no" || l == "false" || l == "0" || l == "off")
        return false;
    return std::nullopt;
}

// Base 0 lets the prefix choose the radix: "63" and "0x3f" are both 63, while "010" is 8. Trailing
// text is refused, and so is a leading '-', which strtoull would accept and wrap to a huge value.
std::optional<unsigned long long> ParseNumber(const std::string& v) {
    if (v.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v[0] == '-')
        return std::nullopt;
    return n;
}

// stat follows symbolic links, so a link to a device counts as one. A path that cannot be examined
// counts as no device.
bool IsBlockDevicePath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// A variable that is set but empty gives the fallback, as if it were unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string HomeDir() {
    return EnvOr("HOME", "/root");
}

// An empty profile means "not loaded yet". The error belongs to the last load and stays empty when
// that load succeeded.
struct State {
    std::mutex mutex;
    std::optional<MachineProfile> profile;
    std::string error;
    Family buildFamily = Family::Win9x;
};

// The local static is built on the first call, so code that runs before main can use it too.
State& GetState() {
    static State state;
    return state;
}

} // namespace

bool DiskSpec::IsBlockDevice() const {
    return IsBlockDevicePath(path);
}
// An explicit setting wins, even for a device; the path is examined only when none was given.
bool DiskSpec::IsWritable() const {
    return writable.value_or(!IsBlockDevice());
}
bool FloppySpec::IsWritable() const {
    return writable.value_or(!IsBlockDevicePath(path));
}

// Works in two passes: the first gathers the text into raw_ and notes line numbers, the second
// turns known sections into typed fields. Values are thus checked only once the whole text is
// read, and the order of keys in a section does not matter.
std::optional<MachineProfile> MachineProfile::Parse(std::string_view text, std::string* error) {
    // Returns nullopt so that a caller can report and leave in one statement; error may be null.
    auto fail = [&](int lineNo, const std::string& why) -> std::optional<MachineProfile> {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };

    MachineProfile p;
    // Editors on some systems begin a UTF-8 file with a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // Where each section and key was written, for messages about their values.
    std::map<std::string, int> sectionLines;
    std::map<std::pair<std::string, std::string>, int> keyLines;
    std::istringstream in{std::string(text)};
    std::string line, section;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(StripComment(line));
        // '#' marks a comment only as the first character of the trimmed line; inside a value it
        // is kept.
        if (t.empty() || t[0] == '#')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail(lineNo, "unterminated section name");
            section = Lower(Trim(t.substr(1, t.size() - 2)));
            // "drive C" and "drive  c" name the same section.
            if (section.rfind("drive", 0) == 0)
                section = "drive " + Trim(section.substr(5));
            // Creates the section even if no key follows, so that a bare "[disk0]" still reaches
            // the second pass and fails for want of a path.
            p.raw_[section];
            // emplace keeps the line of the first header when a section is written twice; the keys
            // of both parts are merged.
            sectionLines.emplace(section, lineNo);
            continue;
        }
        // Only the first '=' divides the line, so "path = /a=b" gives the value "/a=b".
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail(lineNo, "expected key = value");
        if (section.empty())
            return fail(lineNo, "key outside a section");
        const std::string key = Lower(Trim(t.substr(0, eq)));
        // A repeated key overwrites the earlier value, and its line number below moves with it, so
        // messages point at the value in force.
        p.raw_[section][key] = Trim(t.substr(eq + 1));
        keyLines[{section, key}] = lineNo;
    }

    for (const auto& section : p.raw_) {
        const std::string& name = section.first;
        const auto& keys = section.second;
        const int sectionLine = sectionLines[name];
        // A key that was never written has no line of its own, so its section's line stands in.
        auto keyLine = [&](const std::string& key) {
            auto it = keyLines.find({name, key});
            return it == keyLines.end() ? sectionLine : it->second;
        };
        auto bad = [&](const std::string& key, const std::string& value) {
            return fail(keyLine(key), "[" + name + "] " + key + " = " + value + " is not valid");
        };
        // A missing key counts as success and leaves out at its default; false is returned only
        // for a value that ParseBool rejects.
        auto boolKey = [&](const std::string& key, bool& out) -> bool {
            auto it = keys.find(key);
            if (it == keys.end())
                return true;
            auto b = ParseBool(it->second);
            if (!b)
                return false;
            out = *b;
            return true;
        };
        auto optBoolKey = [&](const std::string& key, std::optional<bool>& out) -> bool {
            auto it = keys.find(key);
            if (it == keys.end())
                return true;
            auto b = ParseBool(it->second);
            if (!b)
                return false;
            out = *b;
            return true;
        };
        // A missing key and an empty value look the same here. Where the difference matters, the
        // code below asks keys.count first.
        auto value = [&](const std::string& key) -> std::string {
            auto it = keys.find(key);
            return it == keys.end() ? std::string() : it->second;
        };

        if (name == "machine") {
            std::string fam = Lower(value("family"));
            if (fam.empty() || fam == "auto")
                p.family = Family::Auto;
            else if (fam == "9x")
                p.family = Family::Win9x;
            else if (fam == "nt")
                p.family = Family::NT;
            else
                return bad("family", fam);
            p.version = value("version");
            std::string adm = Lower(value("admin"));
            if (adm.empty() || adm == "auto")
                p.admin = Tristate::Auto;
            else if (auto b = ParseBool(adm))
                p.admin = *b ? Tristate::Yes : Tristate::No;
            else
                return bad("admin", adm);
            if (!boolKey("restart", p.restart))
                return bad("restart", value("restart"));
            // Without the key the default folder stays; "windows =" with nothing after it replaces
            // the default with an empty string.
            if (keys.count("windows"))
                p.windows = value("windows");
            p.locale = value("locale");
        } else if (name.rfind("disk", 0) == 0 || name.rfind("floppy", 0) == 0) {
            bool floppy = name[0] == 'f';
            auto index = ParseNumber(name.substr(floppy ? 6 : 4));
            // Claims names that merely begin with "disk" or "floppy": "[disks]" has no number and
            // is an error, not a section kept for Get(). The limits of 1 and 127 bound the array
            // index and the resize below.
            if (!index || (floppy && *index > 1) || *index > 127)
                return fail(sectionLine, "unknown section [" + name + "]");
            std::string path = value("path");
            if (path.empty())
                return fail(sectionLine, "[" + name + "] needs a path");
            if (floppy) {
                FloppySpec f;
                f.path = path;
                if (!optBoolKey("writable", f.writable))
                    return bad("writable", value("writable"));
                p.floppies[*index] = f;
                continue;
            }
            DiskSpec d;
            d.path = path;
            if (!optBoolKey("writable", d.writable))
                return bad("writable", value("writable"));
            if (!boolKey("removable", d.removable))
                return bad("removable", value("removable"));
            if (!boolKey("cdrom", d.cdrom))
                return bad("cdrom", value("cdrom"));
            // Both geometry keys share one check: absent keeps the default, zero or a value above
            // the maximum is refused. For sectors, 63 passes and 64 fails.
            for (auto [key, field, max] :
                 {std::tuple{"heads", &d.heads, 255u}, std::tuple{"sectors", &d.sectors, 63u}}) {
                if (!keys.count(key))
                    continue;
                auto n = ParseNumber(value(key));
                if (!n || *n == 0 || *n > max)
                    return bad(key, value(key));
                *field = static_cast<unsigned>(*n);
            }
            // Sections come in text order, not by number: disk10 is visited before disk2. The list
            // therefore grows only when needed, to 11 entries for disk10, and disk2 later fills
            // its slot.
            if (p.disks.size() <= *index)
                p.disks.resize(*index + 1);
            p.disks[*index] = d;
        } else if (name.rfind("drive ", 0) == 0) {
            std::string letter = name.substr(6);
            // "[drive c:]" is accepted like "[drive c]". They remain separate sections in raw_,
            // and if both exist the one with the colon is visited later and wins.
            if (letter.size() == 2 && letter[1] == ':')
                letter.resize(1);
            if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z')
                return fail(sectionLine, "bad drive section [" + name + "]");
            DriveSpec d;
            d.letter = static_cast<char>(std::toupper(letter[0]));
            d.folder = value("folder");
            std::string type = Lower(value("type"));
            // The empty string stands for a missing or blank type, which makes the drive fixed.
            static const std::map<std::string, DriveKind> kinds = {
                {"", DriveKind::Fixed},
                {"fixed", DriveKind::Fixed},
                {"removable", DriveKind::Removable},
                {"cdrom", DriveKind::Cdrom},
                {"network", DriveKind::Network},
                {"ramdisk", DriveKind::Ramdisk}};
            auto k = kinds.find(type);
            if (k == kinds.end())
                return bad("type", type);
            d.type = k->second;
            d.label = value("label");
            d.network = value("network");
            if (keys.count("partition")) {
                std::istringstream ps(value("partition"));
                std::string a, b, extra;
                // Reads a disk number and a start sector: "0 63" is disk 0 from sector 63. A
                // missing second word leaves b empty, which ParseNumber refuses, and a third word
                // lands in extra and is refused too.
                ps >> a >> b >> extra;
                auto disk = ParseNumber(a), start = ParseNumber(b);
                if (!disk || !start || !extra.empty())
                    return bad("partition", value("partition"));
                d.partition = DrivePartition{static_cast<unsigned>(*disk), *start};
            }
            p.drives[d.letter] = d;
        } else if (name == "test") {
            // free-form overrides, read through TestValue()
        }
        // Other sections are kept for later keys and read through Get().
    }
    // Disks are numbered without gaps: a missing [diskN] between two others is an error.
    for (size_t i = 0; i < p.disks.size(); ++i)
        if (p.disks[i].path.empty())
            return fail(sectionLines["disk" + std::to_string(p.disks.size() - 1)],
                        "[disk" + std::to_string(i) + "] is missing");
    return p;
}

std::optional<MachineProfile> MachineProfile::LoadFile(const std::string& path,
                                                       std::string* error) {
    std::error_code ec;
    // On Linux a folder can be opened like a file and fails only when read, so it is caught first
    // to give a clear message.
    if (std::filesystem::is_directory(path, ec)) {
        if (error)
            *error = "machine profile " + path + " is a folder, not a profile file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, since building the message could change errno.
        const int code = errno;
        if (error)
            *error = "cannot read machine profile " + path + ": " + std::strerror(code);
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string why;
    auto p = Parse(ss.str(), &why);
    if (!p && error)
        *error = "machine profile " + path + ": " + why;
    return p;
}

// raw_ stays empty here, so Get() and TestValue() find nothing in a host default.
MachineProfile MachineProfile::HostDefault() {
    namespace fs = std::filesystem;
    MachineProfile p;
    std::set<std::string> diskNames;
    std::error_code ec;
    std::vector<std::string> names;
    // With an error code given, an unreadable folder yields an empty range instead of an
    // exception, and the profile has no disks.
    for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
        std::string n = e.path().filename().string();
        auto starts = [&](const char* pre) { return n.rfind(pre, 0) == 0; };
        // Takes names such as "nvme0n1", where an 'n' follows the controller number, and leaves
        // out those with a 'c' such as "nvme0c0n1".
        bool nvme = starts("nvme") && n.find('n', 4) != std::string::npos &&
                    n.find('c') == std::string::npos;
        if (starts("sd") || starts("vd") || starts("hd") || nvme ||
            (starts("mmcblk") && n.find("boot") == std::string::npos &&
             n.find("rpmb") == std::string::npos))
            names.push_back(n);
    }
    // Directory order is unspecified, and a disk's number is its position in this list; sorting
    // puts sda before sdb on each run.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        DiskSpec d;
        d.path = "/dev/" + n;
        // Set outright rather than left unset, so IsWritable() says no without looking at the
        // path.
        d.writable = false;
        std::ifstream rem("/sys/block/" + n + "/removable");
        int r = 0;
        if (rem >> r)
            d.removable = r != 0;
        p.disks.push_back(d);
        diskNames.insert(n);
    }

    std::string data = EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
    DriveSpec c;
    c.letter = 'C';
    c.folder = data + "/jt/drive_c";
    p.drives['C'] = c;
    DriveSpec z;
    z.letter = 'Z';
    z.folder = "/";
    p.drives['Z'] = z;

    // Each mounted partition of a listed disk gets the next free letter from D:.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    char next = 'D';
    std::set<std::string> seen;
    // Letters run from D to Y, at most 22 drives, because Z is already the host's root folder.
    while (std::getline(mounts, line) && next < 'Z') {
        std::istringstream ls(line);
        std::string dev, dir;
        ls >> dev >> dir;
        // A device mounted in several places gets one letter, for the first mount listed.
        if (dev.rfind("/dev/", 0) != 0 || seen.count(dev))
            continue;
        std::string part = dev.substr(5);
        // The kernel provides this file only for partitions, so a file system placed directly on a
        // whole disk gets no letter.
        std::string sysPart = "/sys/class/block/" + part + "/partition";
        if (!fs::exists(sysPart, ec))
            continue;
        // The class entry is a link into the device tree, where a partition's folder lies inside
        // its disk's: sda1 resolves to ".../sda/sda1", which gives sda.
        std::string parent =
            fs::canonical("/sys/class/block/" + part, ec).parent_path().filename().string();
        if (ec || !diskNames.count(parent))
            continue;
        seen.insert(dev);
        // Mount points hold escapes for blanks ("\040").
        std::string folder;
        for (size_t i = 0; i < dir.size(); ++i) {
            if (dir[i] == '\\' && i + 3 < dir.size() &&
                std::isdigit(static_cast<unsigned char>(dir[i + 1]))) {
                // The three digits are octal: "\040" is 32, a blank, so "/mnt/my\040disk" becomes
                // "/mnt/my disk". Adding 3 to i, with the loop's own step, passes the whole
                // escape.
                folder += static_cast<char>(std::stoi(dir.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                folder += dir[i];
            }
        }
        DriveSpec d;
        // The letter is used up only after the checks above have passed, so skipped mounts leave
        // no gaps.
        d.letter = next++;
        d.folder = folder;
        if (BlockDeviceRemovable(part))
            d.type = DriveKind::Removable;
        p.drives[d.letter] = d;
    }
    return p;
}

// Lower-cases both names because raw_ holds them that way. A drive section must be asked for in
// its stored form, with one blank, as "drive c".
std::optional<std::string> MachineProfile::Get(std::string_view section,
                                               std::string_view key) const {
    auto s = raw_.find(Lower(section));
    if (s == raw_.end())
        return std::nullopt;
    auto k = s->second.find(Lower(key));
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

// Returns null for a letter without a drive. The pointer refers into this profile's map and is
// valid only as long as that entry.
const DriveSpec* MachineProfile::Drive(char letter) const {
    auto it = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return it == drives.end() ? nullptr : &it->second;
}

// The mutex is held during the load and is not recursive, so code reached from LoadFile or
// HostDefault must not call Machine().
const MachineProfile& Machine() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (!s.profile) {
        s.error.clear();
        const char* path = std::getenv("JT_MACHINE");
        if (path && *path) {
            auto p = MachineProfile::LoadFile(path, &s.error);
            // A failed load still stores an empty profile, so the file is not read again on later
            // calls and the error stays available.
            s.profile = p ? std::move(*p) : MachineProfile{};
        } else {
            s.profile = MachineProfile::HostDefault();
        }
    }
    return *s.profile;
}

const std::string& MachineError() {
    // Forces the load first; before it the error would be empty whatever the file holds.
    Machine();
    return GetState().error;
}

// Tests go from general to specific, and the bounds check must precede the access to disks. With
// two disks, index 2 reports that there is no [disk2] section.
std::string MachineDiskProblem(unsigned index) {
    const MachineProfile& m = Machine();
    if (!MachineError().empty())
        return MachineError();
    const char* file = std::getenv("JT_MACHINE");
    std::string where = file && *file ? std::string(file) : std::string("the host default");
    std::string section = "[disk" + std::to_string(index) + "]";
    if (index >= m.disks.size())
        return "machine profile " + where + " has no " + section + " section";
    std::error_code ec;
    const std::string& path = m.disks[index].path;
    if (!std::filesystem::exists(path, ec))
        return "machine profile " + where + ": the image of " + section + ", " + path +
               ", does not exist";
    if (std::filesystem::is_directory(path, ec))
        return "machine profile " + where + ": the path of " + section + ", " + path +
               ", is a folder, not a disk image or device";
    return {};
}

// Looks only for folders among the disk paths; a missing image is left to MachineDiskProblem,
// which also words the message here.
std::string MachineProfileProblem() {
    if (!MachineError().empty())
        return MachineError();
    const MachineProfile& m = Machine();
    std::error_code ec;
    for (unsigned i = 0; i < m.disks.size(); ++i)
        if (std::filesystem::is_directory(m.disks[i].path, ec))
            return MachineDiskProblem(i);
    return {};
}

// The next Machine() call loads afresh and clears the old error. References obtained from
// Machine() earlier must not be used after this.
void ReloadMachine() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.profile.reset();
}

// Counts as loaded, so JT_MACHINE is not consulted until ReloadMachine is called.
void SetMachine(MachineProfile profile) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.profile = std::move(profile);
    s.error.clear();
}

// Kept outside the profile, so reloading or replacing the profile does not change it.
void SetBuildFamily(Family family) {
    GetState().buildFamily = family;
}

Family EffectiveFamily() {
    Family f = Machine().family;
    return f == Family::Auto ? GetState().buildFamily : f;
}

// A version in the profile is returned as written, whatever the family; an empty one counts as
// unset.
std::string EffectiveVersion() {
    const MachineProfile& m = Machine();
    if (!m.version.empty())
        return m.version;
    return EffectiveFamily() == Family::NT ? "5.1" : "4.10";
}

bool IsAdmin() {
    switch (Machine().admin) {
    case Tristate::Yes:
        return true;
    case Tristate::No:
        return false;
    default:
        // Without a setting, the effective user decides: root is the administrator.
        return ::geteuid() == 0;
    }
}

// Any non-empty value turns it on, even "0". The variable is read on each call, so a change takes
// effect at once.
bool TestMode() {
    const char* v = std::getenv("JT_TEST");
    return v && *v;
}

} // namespace platform
