/*
 * Treats paths as plain text: only ImageFileExists asks the host, and ProposeNewImageName leaves
 * the existence test to the function it is given. No state is kept between calls, so their order
 * is free. ProposeImageCopyName builds on FolderWithBackslash and SameImageFile, and it shares
 * with UncopiedPartitionsQuestion the convention that an empty string means there is nothing to
 * propose or ask.
 */
#include "explorer/imagecommands/CopyTargetRules.h"

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/nodes/NodeFormat.h"
#include "platform/HostFs.h"

#include <QString>
#include <algorithm>

bool ImageFileExists(const std::string& path) {
    if (path.empty())
        return false;
    const std::uint32_t a = platform::Host().GetFileAttributes(path.c_str());
    return a != platform::INVALID_FILE_ATTRIBUTES && (a & platform::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SameImageFile(const std::string& a, const std::string& b) {
    // Latin-1 gives each byte one character, so accented letters are matched case-blind too. Only
    // the spelling is compared: two different paths to one file count as different.
    return QString::fromLatin1(a.c_str()).compare(QString::fromLatin1(b.c_str()),
                                                  Qt::CaseInsensitive) == 0;
}

std::string FolderWithBackslash(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CompleteTargetPath(const std::string& text, const std::string& currentFolder) {
    std::string path = text;
    if (path.find('\\') == std::string::npos) {
        std::string folder = currentFolder;
        // Avoids a doubled separator: "copia" typed with current folder "C:\" becomes "C:\copia"
        // and then "C:\copia.jti".
        if (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
        path = folder + "\\" + path;
    }
    if (path.find('.') == std::string::npos)
        path += ".jti";
    return path;
}

std::string ProposeNewImageName(const std::string& folder,
                                const std::function<bool(const std::string&)>& exists) {
    std::string base = folder;
    if (base.empty() || base.back() != '\\')
        base += '\\';
    std::string path = base + "Nuevo.jti";
    // Bounded: a folder cannot hold more names than this.
    for (std::uint32_t n = 1; exists(path) && n < 0x7FFFFFFFu; ++n)
        path = base + "Nuevo" + std::to_string(n) + ".jti";
    return path;
}

std::string ProposeImageCopyName(const std::string& sourcePath, const std::string& sourceName,
                                 const std::string& folder) {
    std::string sourceFolder = FolderWithBackslash(sourcePath);
    // The folder parameter is expected without a trailing backslash, so it is cut here to let
    // "C:\Img\" match "C:\Img". The join at the end adds the separator itself.
    if (!sourceFolder.empty())
        sourceFolder.pop_back();
    if (SameImageFile(sourceFolder, folder))
        return {};
    std::string name = sourceName;
    // Strips a drive prefix, so "C:\a.jti" copied to "D:\Img" gives "D:\Img\a.jti".
    if (name.size() >= 3 && name[1] == ':' && name[2] == '\\')
        name.erase(0, 3);
    return folder + "\\" + name;
}

std::u16string CopyPasswordText(const std::string& text) {
    return KovaPasswordText(text);
}

std::uint32_t SegmentSizeOf(const std::string& fieldText, bool split) {
    if (!split)
        return 0;
    std::uint64_t value = 0;
    for (char c : DigitsOnly(fieldText)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // For "3000000000" the tenth digit passes the limit and 2,147,483,647 is returned.
        if (value > 0x7FFFFFFFu)
            return 0x7FFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t CompressionFlag(bool low, bool high) {
    // Low wins if both are set.
    return low ? 0x02 : high ? 0x04 : 0;
}

std::string DescriptionText(const std::string& memoText) {
    if (memoText.empty())
        return {};
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < memoText.size(); ++i) {
        const char c = memoText[i];
        // Dropping every CR lets LF alone end a line, so CR LF input does not end up with doubled
        // CRs.
        if (c == '\r')
            continue;
        if (c == '\n') {
            out += line + "\r\n";
            line.clear();
        } else {
            line += c;
        }
    }
    // Ends a last line that had no LF: "a\nb" becomes "a\r\nb\r\n", while "a\n" gains no extra
    // blank line.
    if (!line.empty() || memoText.back() != '\n')
        out += line + "\r\n";
    return out;
}

std::string UncopiedPartitionsQuestion(const std::string& imagePath, std::uint32_t stored,
                                       const std::vector<std::uint32_t>& listed) {
    std::vector<std::uint32_t> missing;
    // Stored partitions count from 0 as in the list, but are named from 1: with 4 stored and 0 and
    // 2 listed, the text names "2 y 4".
    for (std::uint32_t n = 0; n < stored; ++n)
        if (std::find(listed.begin(), listed.end(), n) == listed.end())
            missing.push_back(n + 1);
    if (missing.empty())
        return {};
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // The last name is joined by " y " and earlier ones by commas, as in "1, 2 y 3".
        if (i > 0)
            names += i + 1 == missing.size() ? " y " : ", ";
        names += std::to_string(missing[i]);
    }
    const bool one = missing.size() == 1;
    return "La imagen " + imagePath + " contiene " + std::to_string(stored) +
           " particiones y s\xf3lo se pueden abrir " + std::to_string(listed.size()) + ".\n" +
           (one ? "No se copiar\xe1 la partici\xf3n " : "No se copiar\xe1n las particiones ") +
           names + ".\n\n\xbf" + "Desea copiar las dem\xe1s?";
}
