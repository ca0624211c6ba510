#pragma once
// Copying files and folders out of a partition inside an opened image into a host folder (or a
// hidden partition's folder). Names come from the image, so each is checked before it is joined
// to the destination; a file is written beside its target under a temporary name and only takes
// the target's place once it is complete, so a failed restore never costs an existing file.

#include "explorer/imageaccess/ImageAccessInterfaces.h"

#include <cstdint>
#include <functional>
#include <string>

class KovaPrtFldr;
class KovaPrtFile;

enum : std::uint32_t {
    kRestoreOk = 0,
    kRestoreCancelled = 7,
    kRestoreSourceOpen = 110,
    kRestoreFolderCreate = 302,
    kRestoreWrite = 306,
    kRestoreRead = 1811,
    // Not the restore's own: a read of an NTFS file met a sparse run.
    kSparseRun = 722,
};

// The answers of the overwrite question, in button order.
enum class OverwriteReply { Yes, No, Cancel, YesToAll, NoToAll };

// The state of one restore run and what it asks of the window.
struct RestoreRun {
    bool several = false;
    int readOnlyAnswer = 0; // 0 ask, 1 overwrite all, 2 skip all
    int otherAnswer = 0;    // 0 ask, 3 overwrite all, 4 skip all
    // The overwrite question (text, whether the five-button form is used).
    std::function<OverwriteReply(const std::string& text, bool several)> ask;
    // An error message box captioned "Error".
    std::function<void(const std::string& text)> error;
    std::function<bool()> cancelled;
    // The folder and name being restored.
    std::function<void(const std::string& folder, const std::string& name)> showFile;
    // Moves the bar on by a part of its 100 (a folder's files and subfolders share its part).
    std::function<void(double part)> progress;
    // The first failure of the run (code, target path), shown once the run has ended.
    std::uint32_t firstFailure = 0;
    std::string firstFailurePath;

    void Note(std::uint32_t code, const std::string& path);
    bool Cancelled() const { return cancelled && cancelled(); }
};

// Whether a name read from an image may be joined to a destination folder: not empty, not made
// only of dots and blanks ("." , "..", ".........."), no separator, no drive colon, no control
// character.
bool IsSafeImageName(const std::string& name);
// Removes one trailing backslash.
std::string StripTrailingBackslash(const std::string& text);

// Copies source folder + name (the folder ends with "\") of the image to destination folder +
// name with the given attributes and last-write time.
std::uint32_t RestoreFile(IMGACCESS* access, const std::string& sourceFolder,
                          const std::string& name, const std::string& destinationFolder,
                          std::uint32_t attributes, std::uint32_t timeLow, std::uint32_t timeHigh,
                          RestoreRun& run);
// Restores a partition folder with its files and subfolders into destination + "\" + its name;
// share: the part of the bar the folder moves on by, spread over its entries.
std::uint32_t RestoreFolder(KovaPrtFldr* folder, const std::string& destination, RestoreRun& run,
                            double share = 0);
// Restores one partition file row into the destination folder.
std::uint32_t RestorePartitionFile(KovaPrtFile* row, const std::string& destination,
                                   RestoreRun& run);
// Creates every missing folder of a path; whether it then exists.
bool CreateDirectoryPath(const std::string& path);
// The folder of an item relative to its partition's root.
std::string RelativeFolderInPartition(const std::string& caption, const std::string& path);
