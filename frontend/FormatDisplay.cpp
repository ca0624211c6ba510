/*
 * Turns sector counts into megabyte text and file-system kinds into colours and names. Formatting
 * and stripping take their separators from the same NumberLocale, so stripping undoes the grouping
 * as long as that locale stays the same.
 */
#include "frontend/FormatDisplay.h"

#include "engine/Engine.h"
#include "platform/gui/NumberLocale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

QString FormatDisplay::FormatMegabytes(double sectors, bool separators) {
    // Infinity and NaN become 0, since converting them to an integer is undefined.
    const double clipped = std::isfinite(sectors) ? std::trunc(sectors) : 0;
    const auto count = static_cast<std::uint32_t>(static_cast<std::int64_t>(clipped));
    char rounded[64];
    // 2048 sectors make a megabyte: 3000000 sectors give 1464.84 and so "1464.8".
    std::snprintf(rounded, sizeof rounded, "%.1f", count / 2048.0);
    const double megabytes = std::strtod(rounded, nullptr);
    std::snprintf(rounded, sizeof rounded, "%.1f", megabytes);
    // Grouped by hand: the locale's own rules leave four-digit numbers ungrouped in some
    // languages, and the windows show every thousand separated.
    const QLocale locale = platform::gui::NumberLocale();
    const QString text = QString::fromLatin1(rounded);
    const qsizetype point = text.indexOf('.');
    QString whole = text.left(point);
    // Works from the right, so an insertion does not shift the places still to come: 1234567 is
    // split at 4, then at 1.
    if (separators)
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, locale.groupSeparator());
    return whole + locale.decimalPoint() + text.mid(point + 1);
}

QString FormatDisplay::StripThousandsSeparators(const QString& text) {
    QString result = text;
    return result.remove(platform::gui::NumberLocale().groupSeparator());
}

// Blue is the high byte, so 0xFF0000 for kind 7 is blue, not red. Kinds not listed share the
// default.
std::uint32_t FormatDisplay::GetFileSystemColour(std::uint32_t kind) {
    switch (kind) {
    case 1:
        return 0x00FF00;
    case 3:
        return 0x808080;
    case 4:
        return 0xFF00FF;
    case 5:
        return 0xFFFF00;
    case 7:
        return 0xFF0000;
    case 9:
        return 0x800080;
    case 12:
        return 0x000080;
    case 13:
        return 0x0000FF;
    case 15:
        return 0x808000;
    case 17:
        return 0x008080;
    default:
        return 0x00FFFF;
    }
}

QString FormatDisplay::GetFileSystemName(std::uint32_t kind) {
    const char* name = enGetFileSystemName(kind);
    return QString::fromLatin1(name ? name : "");
}
