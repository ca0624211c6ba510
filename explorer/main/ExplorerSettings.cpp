// The explorer's registry keys and values.

#include "explorer/main/ExplorerSettings.h"

#include "platform/Registry.h"

#include <QString>
#include <map>
#include <set>
#include <strings.h>

namespace {

using platform::HKEY;

// Reads and writes the explorer's settings in the registry: string lists as numbered values in a
// subkey of their own, single values in the "Settings" subkey. A public method opens its key
// through Open into a local Key, moves the data with ReadText, SetText or direct registry calls,
// and lets Key close the handle on return. Nothing is cached, so a load sees what the registry
// holds at that moment. A key that cannot be opened gives defaults or empty results on loading,
// and false from the saving methods that return a result.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h != nullptr)
            platform::Registry().RegCloseKey(h);
    }
};

// Creating asks for full access, plain opening for reading, so a method that writes must pass
// create as true even when the key is sure to exist.
bool Open(const std::string& path, bool create, Key* key) {
    auto& r = platform::Registry();
    if (create)
        return r.RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, path.c_str(),
                                platform::KEY_ALL_ACCESS, &key->h, nullptr) == 0;
    return r.RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path.c_str(), platform::KEY_READ,
                          &key->h) == 0;
}

// Stores the bytes without a closing zero: ".jti" goes in as 4 bytes. Readers supply the
// terminator themselves, as ReadText and LoadList do with a zeroed spare byte.
bool SetText(HKEY key, const std::string& name, const std::string& text) {
    return platform::Registry().RegSetValueEx(key, name.c_str(), platform::REG_SZ,
                                              reinterpret_cast<const std::uint8_t*>(text.data()),
                                              static_cast<std::uint32_t>(text.size())) == 0;
}

// Offers the query limit bytes of a zeroed buffer that is one byte longer, so the text is
// terminated even when a value fills the whole limit. On failure *text keeps its old content.
bool ReadText(HKEY key, const char* name, std::string* text, std::uint32_t limit) {
    std::vector<std::uint8_t> data(limit + 1, 0);
    std::uint32_t size = limit;
    std::uint32_t type = 0;
    if (platform::Registry().RegQueryValueEx(key, name, &type, data.data(), &size) != 0)
        return false;
    text->assign(reinterpret_cast<const char*>(data.data()));
    return true;
}

bool Contains(const std::vector<std::string>& list, const std::string& entry) {
    for (const std::string& e : list)
        if (strcasecmp(e.c_str(), entry.c_str()) == 0)
            return true;
    return false;
}

} // namespace

// Entries come in the order of the enumeration; the value names, such as JTI1, are fetched but not
// used.
std::vector<std::string> ExplorerSettings::LoadList(const std::string& sub) const {
    std::vector<std::string> out;
    Key key;
    if (!Open(key_ + "\\" + sub, false, &key))
        return out;
    // The bound ends the loop even if the enumeration never reports its end.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        char name[260];
        std::uint32_t nameLength = sizeof name;
        std::uint8_t data[261] = {};
        std::uint32_t dataSize = 260;
        std::uint32_t type = 0;
        if (platform::Registry().RegEnumValue(key.h, i, name, &nameLength, &type, data,
                                              &dataSize) != 0)
            break;
        std::string entry(reinterpret_cast<const char*>(data));
        // Of entries that differ in case alone, the first one met is kept.
        if (!entry.empty() && !Contains(out, entry))
            out.push_back(entry);
    }
    return out;
}

// Remembers the old values, writes the new ones, then deletes what is left over. With JTI1 to JTI3
// stored and two entries given, JTI1 and JTI2 are overwritten and JTI3 is deleted.
bool ExplorerSettings::SaveList(const std::string& sub, const char* prefix,
                                const std::vector<std::string>& entries) const {
    Key key;
    if (!Open(key_ + "\\" + sub, true, &key))
        return false;
    // The values as they were, put back when a write fails, so the list stays whole.
    std::map<std::string, std::vector<std::uint8_t>> before;
    // The copy has to be taken before the first write, because the new values reuse the old names.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        char name[260];
        std::uint32_t nameLength = sizeof name;
        std::vector<std::uint8_t> data(1024);
        auto dataSize = static_cast<std::uint32_t>(data.size());
        std::uint32_t type = 0;
        if (platform::Registry().RegEnumValue(key.h, i, name, &nameLength, &type, data.data(),
                                              &dataSize) != 0)
            break;
        data.resize(dataSize);
        before.emplace(name, std::move(data));
    }
    std::set<std::string> written;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = prefix + std::to_string(i + 1);
        if (SetText(key.h, name, entries[i])) {
            written.insert(name);
            continue;
        }
        // Undoes the writes that succeeded: a name that did not exist before is deleted, one that
        // did gets its old bytes back. The value that failed is not in written and is left alone.
        for (const std::string& done : written) {
            const auto old = before.find(done);
            if (old == before.end())
                platform::Registry().RegDeleteValue(key.h, done.c_str());
            else
                platform::Registry().RegSetValueEx(key.h, done.c_str(), platform::REG_SZ,
                                                   old->second.data(),
                                                   static_cast<std::uint32_t>(old->second.size()));
        }
        return false;
    }
    // Old values go only once every new one stands.
    std::vector<std::string> stale;
    // Names are gathered here and deleted afterwards, since deleting during the enumeration would
    // shift the indexes and skip values.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        char name[260];
        std::uint32_t nameLength = sizeof name;
        if (platform::Registry().RegEnumValue(key.h, i, name, &nameLength, nullptr, nullptr,
                                              nullptr) != 0)
            break;
        if (!written.count(name))
            stale.emplace_back(name);
    }
    for (const std::string& name : stale)
        platform::Registry().RegDeleteValue(key.h, name.c_str());
    return true;
}

// Index 0 is ".jti" whatever the registry holds, and GetImageFilter relies on that. If a loaded
// list is saved whole, ".jti" is stored as EXT1 and the Contains test drops it at the next load.
std::vector<std::string> ExplorerSettings::LoadImageExtensions() const {
    std::vector<std::string> out{".jti"};
    for (const std::string& e : LoadList("Image Ext"))
        if (!Contains(out, e))
            out.push_back(e);
    return out;
}

bool ExplorerSettings::SaveImageExtensions(const std::vector<std::string>& extensions) const {
    return SaveList("Image Ext", "EXT", extensions);
}

std::vector<std::string> ExplorerSettings::LoadRecentImages() const {
    return LoadList("Recent Images");
}

bool ExplorerSettings::SaveRecentImages(const std::vector<std::string>& paths) const {
    return SaveList("Recent Images", "JTI", paths);
}

// The defaults are set before the key is opened, so the early return leaves both results valid.
// Neither pointer may be null.
void ExplorerSettings::LoadDefaults(std::string* restoreLocation, std::uint32_t* splitSize) const {
    restoreLocation->clear();
    *splitSize = kDefaultSplitSize;
    Key key;
    if (!Open(key_ + "\\Settings", false, &key))
        return;
    std::string text;
    if (ReadText(key.h, "DefRstrLoc", &text, 127) && !text.empty() && text[0] != '0')
        *restoreLocation = text;
    std::uint32_t value = 0, size = sizeof value, type = 0;
    if (platform::Registry().RegQueryValueEx(key.h, "DefSplit", &type,
                                             reinterpret_cast<std::uint8_t*>(&value), &size) == 0 &&
        size == sizeof value && value != 0)
        *splitSize = value;
}

bool ExplorerSettings::SaveDefaults(const std::string& restoreLocation,
                                    std::uint32_t splitSize) const {
    Key key;
    if (!Open(key_ + "\\Settings", true, &key))
        return false;
    // An empty location is kept as a missing value, which LoadDefaults reads back as empty. The
    // result of the delete is ignored because there may be nothing to delete.
    if (restoreLocation.empty())
        platform::Registry().RegDeleteValue(key.h, "DefRstrLoc");
    else if (!SetText(key.h, "DefRstrLoc", restoreLocation))
        return false;
    return platform::Registry().RegSetValueEx(key.h, "DefSplit", platform::REG_DWORD,
                                              reinterpret_cast<const std::uint8_t*>(&splitSize),
                                              sizeof splitSize) == 0;
}

namespace {

using LayoutField = std::optional<std::uint32_t> WindowLayout::*;
// Loading and saving both walk this table, so a new layout field needs a row here or it is neither
// read nor written.
constexpr std::pair<const char*, LayoutField> kLayoutValues[] = {
    {"Top", &WindowLayout::top},
    {"Left", &WindowLayout::left},
    {"Height", &WindowLayout::height},
    {"Width", &WindowLayout::width},
    {"TreeWidth", &WindowLayout::treeWidth},
    {"TextLabels", &WindowLayout::textLabels},
    {"StatusBar", &WindowLayout::statusBar},
    {"Toolbar", &WindowLayout::toolbar},
};

} // namespace

WindowLayout ExplorerSettings::LoadWindowLayout() const {
    WindowLayout layout;
    Key key;
    if (!Open(key_ + "\\Settings", false, &key))
        return layout;
    for (const auto& [name, field] : kLayoutValues) {
        std::uint32_t value = 0, size = sizeof value, type = 0;
        // Unlike "DefSplit", a stored 0 is accepted here; a field stays empty when the query fails
        // or the size is not 4 bytes.
        if (platform::Registry().RegQueryValueEx(
                key.h, name, &type, reinterpret_cast<std::uint8_t*>(&value), &size) == 0 &&
            size == sizeof value)
            layout.*field = value;
    }
    return layout;
}

bool ExplorerSettings::SaveWindowLayout(const WindowLayout& layout) const {
    Key key;
    if (!Open(key_ + "\\Settings", true, &key))
        return false;
    bool ok = true;
    for (const auto& [name, field] : kLayoutValues) {
        if (!(layout.*field))
            continue;
        const std::uint32_t value = *(layout.*field);
        // The call stands left of &&, so the remaining values are still written after one has
        // failed.
        ok = platform::Registry().RegSetValueEx(key.h, name, platform::REG_DWORD,
                                                reinterpret_cast<const std::uint8_t*>(&value),
                                                sizeof value) == 0 &&
             ok;
    }
    return ok;
}

// Opens with create set, so merely asking for the folder makes the key if it is missing.
std::string ExplorerSettings::ReadOpenDlgDir() const {
    Key key;
    std::string text;
    if (Open(key_ + "\\Settings", true, &key))
        ReadText(key.h, "OpenDlgDir", &text, 1024);
    return text;
}

void ExplorerSettings::WriteOpenDlgDir(const std::string& folder) const {
    Key key;
    if (Open(key_ + "\\Settings", true, &key))
        SetText(key.h, "OpenDlgDir", folder);
}

std::string GetImageFilter(const std::vector<std::string>& extensions,
                           const std::string& productShortName) {
    std::string filter = "Archivos de " + productShortName + " (*.jti)|*.jti|";
    for (std::size_t i = 1; i < extensions.size(); ++i) {
        const std::string& e = extensions[i];
        if (e.empty())
            continue;
        // substr(1) drops the leading dot and would throw on an empty string, hence the test
        // above.
        filter += QString::fromStdString(e.substr(1)).toUpper().toStdString() + " Archivos (*" + e +
                  ")|*" + e + "|";
    }
    return filter + "Todos los archivos (*.*)|*.*";
}
