#pragma once
// The image file field's work that needs no window: the parts of a Windows path, the
// completion of a typed name and the name rules for paths no drive answers for.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The folder part: without its trailing backslash, except for a root such as "C:\".
std::string ImageFileDir(const std::string& path);
// The part after the last backslash or colon.
std::string ImageFileName(const std::string& path);
// The file name's extension with its dot, or empty.
std::string ImageFileExt(const std::string& path);

struct NormalizedImagePath {
    std::string path;
    std::string folder; // what a recording caller stores as the last folder
};
// A bare name goes to lastFolder and gets ".jti" when it has no extension; an empty path
// stays empty (and records nothing: folder empty).
NormalizedImagePath NormalizeImagePath(const std::string& path, const std::string& lastFolder);

// path with extension (without the dot) put in place when its file name has none.
std::string AddDefaultExtension(const std::string& path, const std::string& extension);

// The rule for paths that do not start with a drive: a file name and an extension, and none
// of the characters Windows refuses in the name.
bool ValidFileNamePart(const std::string& path);

// "D:, E:" from the drives (letter, drive type) whose type is CD-ROM.
std::string CdDriveList(const std::vector<std::pair<char, std::uint32_t>>& drives);
