// NodeFormat.cpp --- texts and names the explorer's nodes share.

#include "explorer/nodes/NodeFormat.h"

#include "platform/HostFs.h"
#include "platform/LocalTime.h"
#include "platform/Registry.h"
#include "platform/gui/NumberLocale.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <vector>

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * 1024 * 1024;

// Both file time formatters end here. Fields that form no valid date or time give an empty text.
QString Format(int year, int month, int day, int hour, int minute) {
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid())
        return {};
    const QLocale locale = platform::gui::NumberLocale();
    // Some locales' short time carries seconds; the list shows hours and minutes only.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Removes a run of "s" with the one separator before it: "HH:mm:ss" becomes "HH:mm", and
    // "h:mm:ss AP" becomes "h:mm AP". A quote is not taken as a separator, so quoted text in the
    // format keeps its closing quote.
    timeFormat.remove(QRegularExpression(QStringLiteral("[^\\w']?s+")));
    return locale.toString(date, QLocale::ShortFormat) + " " + locale.toString(time, timeFormat);
}

// The extensions are read from the values' data, not their names. A key that opens but holds no
// values gives an empty list, and then no file counts as an image.
std::vector<std::string> ImageExtensions(const std::string& productKey) {
    auto& registry = platform::Registry();
    platform::HKEY key = nullptr;
    const std::string path = productKey + "\\KOVA\\Image Ext";
    if (registry.RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, path.c_str(), platform::KEY_READ,
                              &key) != 0)
        return {".jti"};
    std::vector<std::string> out;
    // Bounded by the key's values; a value's data is one extension.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        char name[256];
        std::uint32_t nameLength = sizeof name;
        std::uint8_t data[256] = {};
        // One byte less than the buffer is offered, and the buffer is zeroed on each pass, so the
        // data ends in a zero byte even when the stored value has none.
        std::uint32_t dataSize = sizeof data - 1;
        std::uint32_t type = 0;
        // Any result but 0 ends the listing, the normal end of the values included; the key is
        // closed below either way.
        if (registry.RegEnumValue(key, i, name, &nameLength, &type, data, &dataSize) != 0)
            break;
        out.emplace_back(reinterpret_cast<const char*>(data));
    }
    registry.RegCloseKey(key);
    return out;
}

} // namespace

// The units are tried from the largest down. 1610612736 gives "1.50" with the locale's decimal
// sign and " GB", while 1048576 gives "1 MB".
QString FormatSize(std::int64_t bytes) {
    const QLocale locale = platform::gui::NumberLocale();
    if (bytes >= kGiB) {
        const float gib = static_cast<float>(static_cast<double>(bytes) / kGiB);
        char text[64];
        // The text is made with "." and the locale's decimal sign is put in afterwards.
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(gib));
        return QString::fromLatin1(text).replace('.', locale.decimalPoint()) + " GB";
    }
    if (bytes >= kMiB)
        return QString::number(bytes / kMiB) + " MB";
    // This test leaves out the limit itself, unlike the two above: 1024 stays "1024 bytes" and
    // 1025 becomes "1 KB". The division drops the remainder, so 2047 is also "1 KB".
    if (bytes > kKiB)
        return QString::number(bytes / kKiB) + " KB";
    return QString::number(bytes) + " bytes";
}

QString FormatCount(std::uint64_t bytes) {
    QString whole = QString::number(bytes);
    const QString separator = platform::gui::NumberLocale().groupSeparator();
    // Works from the right, so an insertion does not shift the places still to come. For 1234567
    // separators go in at 4 and then at 1; three digits or fewer start at 0 or below and get none.
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
        whole.insert(at, separator);
    return whole;
}

QString FormatFileTime(FILETIME time) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    platform::FileTimeToUnix(time, &seconds, &nanoseconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The value already stands for local time, so it is split as if it were UTC; a local
    // conversion would shift it a second time.
    if (gmtime_r(&t, &tm) == nullptr)
        return {};
    // tm counts years from 1900 and months from 0.
    return Format(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

QString FormatUtcFileTime(FILETIME time) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    platform::FileTimeToUnix(time, &seconds, &nanoseconds);
    platform::LocalTime local;
    // Here the seconds are real UTC, so they are moved to local time before being split into
    // fields.
    if (!platform::ToLocalTime(seconds, &local))
        return {};
    return Format(local.year, local.month, local.day, local.hour, local.minute);
}

QString FormatShortDate(int year, int month, int day) {
    QDate date(year, month, day);
    if (!date.isValid())
        date = QDate(1980, 1, 1);
    return platform::gui::NumberLocale().toString(date, QLocale::ShortFormat);
}

QString AttributeLetters(std::uint32_t attributes) {
    QString out;
    if (attributes & 0x01)
        out += 'R';
    if (attributes & 0x02)
        out += 'H';
    if (attributes & 0x04)
        out += 'S';
    if (attributes & 0x20)
        out += 'A';
    return out;
}

// Just the ASCII digits pass: "Disk 12-3" gives "123", and a text without digits gives an empty
// string.
std::string DigitsOnly(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

bool IsImageFile(const std::string& path, const std::string& productKey) {
    const std::size_t dot = path.find_last_of('.');
    // The extension keeps its dot, so it matches a registry entry ".jti" in any case of letters
    // but not "jti". The list is read from the registry again on each call.
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    for (const std::string& e : ImageExtensions(productKey))
        if (strcasecmp(e.c_str(), extension.c_str()) == 0)
            return true;
    return false;
}

std::string IndexPathFor(const std::string& imagePath) {
    if (imagePath.empty())
        return {};
    // The folder is split off first, so that a dot in a folder's name is not taken for the start
    // of the extension.
    const std::size_t slash = imagePath.find_last_of('\\');
    const std::string folder = slash == std::string::npos ? "" : imagePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // The first dot counts, so the parts of a numbered name share one index: "C:\img\disk.001.jti"
    // gives "C:\img\disk.jtx". A name without a dot, such as "disk", gives "disk.jtx".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        name += ".jtx";
    else
        name = name.substr(0, dot + 1) + "jtx";
    return folder + name;
}
