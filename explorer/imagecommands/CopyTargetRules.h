#pragma once
// The copy dialog's rules for naming and checking a target image, as plain functions over
// Windows paths, and the values a copy run takes from the dialog's fields.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file (not a folder) at the Windows path.
bool ImageFileExists(const std::string& path);
// Whether two image paths name one file (case-blind, as the host's names are matched).
bool SameImageFile(const std::string& a, const std::string& b);
// The folder of a path with its trailing backslash; empty without one.
std::string FolderWithBackslash(const std::string& path);
// A typed target completed: without any backslash it goes into the current folder, without
// any dot it gets ".jti".
std::string CompleteTargetPath(const std::string& text, const std::string& currentFolder);
// The first of Nuevo.jti, Nuevo1.jti, Nuevo2.jti... in the folder that `exists` denies.
std::string ProposeNewImageName(const std::string& folder,
                                const std::function<bool(const std::string&)>& exists);
// The target proposed for copying a whole image into a host folder: the folder and the image's
// name (without its drive), or empty when the image already lies in that folder.
std::string ProposeImageCopyName(const std::string& sourcePath, const std::string& sourceName,
                                 const std::string& folder);
// The password a new image gets: at most 64 characters, bytes above 127 as '?', as the
// explorer's password check converts what is typed when the image is opened.
std::u16string CopyPasswordText(const std::string& text);
// The segment size of the size field: its digits as a number, at most 2,147,483,647; 0 when
// splitting is off.
std::uint32_t SegmentSizeOf(const std::string& fieldText, bool split);
// Image flag of the compression buttons: 0x02 low, 0x04 high, 0 none.
std::uint32_t CompressionFlag(bool low, bool high);
// The description as stored: each line followed by CR LF.
std::string DescriptionText(const std::string& memoText);
// The question asked before a whole image is copied when the explorer serves fewer of its
// partitions than the image holds: it names (from 1) the stored partitions that `listed` (the
// served ones, from 0) lacks. Empty when every stored partition is listed.
std::string UncopiedPartitionsQuestion(const std::string& imagePath, std::uint32_t stored,
                                       const std::vector<std::uint32_t>& listed);
