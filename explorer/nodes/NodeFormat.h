#pragma once
// Texts and names the explorer's nodes share: sizes, dates, attribute letters, which files are
// images and where an image's index file lives. Separators and the short date come from the
// window programs' one locale source.

#include "platform/Win32Types.h"

#include <QString>
#include <cstdint>
#include <string>

// "n bytes" up to 1024, "n KB", "n MB" (whole units), "x.yy GB" (two decimals).
QString FormatSize(std::int64_t bytes);
// A byte count with thousands separators and no unit.
QString FormatCount(std::uint64_t bytes);
// A file time taken as local time: the short date, a blank and the time without seconds; empty
// when it cannot be converted.
QString FormatFileTime(FILETIME time);
// A UTC file time shown in local time, as FormatFileTime.
QString FormatUtcFileTime(FILETIME time);
// A date in the short date format; 1980-01-01 when the fields do not form a valid date.
QString FormatShortDate(int year, int month, int day);
// "R", "H", "S" and "A" for the bits 0x01, 0x02, 0x04 and 0x20 that are set.
QString AttributeLetters(std::uint32_t attributes);
// The digits of a text, in order.
std::string DigitsOnly(const std::string& text);
// Whether the path's extension (from its last "." on) is one of the image extensions kept under
// HKEY_LOCAL_MACHINE\<key>\KOVA\Image Ext (".jti" alone when the key cannot be opened).
bool IsImageFile(const std::string& path, const std::string& productKey);
// The index file beside an image: its name up to the first "." with "jtx" after it.
std::string IndexPathFor(const std::string& imagePath);
