#pragma once
// How the front end's windows colour and size partitions.

#include <QString>
#include <cstdint>

class FormatDisplay {
public:
    virtual ~FormatDisplay() = default;
    // Megabytes with one decimal in the locale's decimal separator; with its thousands
    // separators when asked.
    virtual QString FormatMegabytes(double sectors, bool separators);
    virtual QString StripThousandsSeparators(const QString& text);
    // 0x00BBGGRR.
    static std::uint32_t GetFileSystemColour(std::uint32_t kind);
    // The engine's name of a file-system kind ("" for kinds without one).
    static QString GetFileSystemName(std::uint32_t kind);
};
