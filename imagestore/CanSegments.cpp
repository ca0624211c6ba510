// Segment files of a container: finding, opening and creating them, and the media they lie on.

#include "engine/support/FileSysExtender.h"
#include "engine/support/HostFile.h"
#include "imagestore/CanFile.h"
#include "imagestore/FrameEcc.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/MediaInterfaces.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace imagestore {

namespace {

// These values equal the Win32 file attribute bits of the same meaning.
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrDirectory = 0x10;
// A drive may report both capabilities. Writable ones have their files deleted one by one,
// write-once ones are handled through CDTMEDIA, and a drive with neither counts as not ready when
// a segment is created.
constexpr std::uint32_t kCapWritable = 0x04;
constexpr std::uint32_t kCapWriteOnce = 0x100;
// Bounds the recursion of RemoveTree; a folder this deep is no longer listed.
constexpr int kMaxTreeDepth = 64;

// Gives "C:\pics" for "C:\pics\a.img" but "C:\" for "C:\a.img": the backslash stays there because
// "C:" alone means the drive's current folder. A bare file name gives an empty string.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return {};
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

// Adds a backslash only where one is lacking, since FolderOf and RootOf can return "C:\" with its
// own.
std::string Join(const std::string& folder, const char* name) {
    if (folder.empty())
        return name;
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string FileNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares byte by byte. The casts matter because toupper is undefined for a negative char.
bool EqualCaseBlind(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The root of a path's drive: "X:\" or "\\server\share\".
std::string RootOf(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2) + "\\";
    // For "\\srv\pics\a.img" the searches stop at positions 5 and 10, and the first 11 characters,
    // "\\srv\pics\", are the root. Without a backslash after the share, the whole path is taken as
    // the share.
    if (path.rfind("\\\\", 0) == 0) {
        std::size_t server = path.find('\\', 2);
        std::size_t share = server == std::string::npos ? server : path.find('\\', server + 1);
        return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
    }
    return {};
}

struct Listed {
    std::string name;
    std::uint32_t attributes;
};

// Reads the whole folder into memory and releases the iterator before returning, so callers can
// delete entries while they walk the list. A folder that cannot be listed looks the same as an
// empty one.
std::vector<Listed> ListFolder(const std::string& folder) {
    std::vector<Listed> out;
    char name[300];
    std::uint32_t attributes = 0;
    FILEITERATOR* it =
        fsxFindFirst(folder.c_str(), name, sizeof name, &attributes, nullptr, nullptr);
    if (!it)
        return out;
    do {
        // Without this, RemoveTree would follow ".." out of the folder it is clearing.
        if (std::strcmp(name, ".") && std::strcmp(name, ".."))
            out.push_back({name, attributes});
    } while (it->Next(name, sizeof name, &attributes, nullptr, nullptr));
    it->Release();
    return out;
}

// Contents go first because a folder must be empty to be removed. Failures are not reported; a
// caller has to look at the medium afterwards.
void RemoveTree(const std::string& folder, int depth) {
    if (depth < kMaxTreeDepth)
        for (const Listed& e : ListFolder(folder)) {
            std::string full = Join(folder, e.name.c_str());
            if (e.attributes & kAttrDirectory)
                RemoveTree(full, depth + 1);
            else
                fsxDelete(full.c_str());
        }
    fsxRemoveDirectory(folder.c_str());
}

// Makes every missing folder above a file.
void MakeFolders(const std::string& file) {
    std::string folder = FolderOf(file);
    std::string root = RootOf(file);
    // Ends the recursion at the root. For "C:\a\b\x.img" the folders tried are "C:\a\b", then
    // "C:\a", then "C:\", which is as long as the root and stops here. A relative path has an
    // empty root and stops once no folder is left.
    if (folder.size() <= root.size())
        return;
    std::uint32_t a = 0;
    if (fsxGetAttributes(folder.c_str(), &a))
        return;
    // Parents come first; each level then makes its own folder as the recursion returns.
    MakeFolders(folder);
    fsxMakeDirectory(folder.c_str());
}

// Carries the callback through the media calls' void pointer. It lives on the stack of EraseMedium
// or FinishMedium, for the length of that call.
struct ProgressContext {
    MEDIA_CHANGE_CALLBACK* callback;
};

// Reports progress but passes no answer back: it returns false with or without a callback, while
// the two functions below return the callback's own answer, or true when there is none.
bool FinalizeProgressOf(void* context, std::uint32_t a, std::uint32_t b) {
    if (auto* cb = static_cast<ProgressContext*>(context)->callback)
        cb->FinalizeProgress(a, b);
    return false;
}
bool VerifyProgressOf(void* context, std::uint32_t a, std::uint32_t b) {
    auto* cb = static_cast<ProgressContext*>(context)->callback;
    return cb ? cb->VerifyProgress(a, b) : true;
}
bool EraseProgressOf(void* context, std::uint32_t a, std::uint32_t b) {
    auto* cb = static_cast<ProgressContext*>(context)->callback;
    return cb ? cb->EraseProgress(a, b) : true;
}

} // namespace

// ---- drive questions ----

bool CanFile::Changeable(const std::string& path) const {
    // A drive whose type cannot be read counts as fixed, so no one is asked to change its medium.
    std::uint32_t type = 0;
    return fsxGetDriveType(path.c_str(), &type) && (type & 1);
}

std::uint32_t CanFile::Capabilities(const std::string& path) const {
    std::uint32_t caps = 0;
    // With 0, CreateSegmentFile takes the drive as not ready and MediumCheck finds nothing to
    // check.
    if (!fsxGetDriveCapabilities(path.c_str(), &caps))
        return 0;
    return caps;
}

std::uint64_t CanFile::FreeSpace(const std::string& path) const {
    std::uint64_t total = 0, free = 0;
    // When the query fails, the answer is 4294967295 bytes, so any minimum up to that still passes
    // and the attempt to create the file decides.
    if (!fsxGetFreeSpace(path.c_str(), &total, &free))
        return 0xFFFFFFFFu;
    return free;
}

// Leaves segIndex_ as it was, which is why OpenSegmentForReading tests file_ along with it.
// preread_ is only forgotten here, not released.
void CanFile::CloseSegment() {
    if (file_) {
        file_->Release();
        file_ = nullptr;
    }
    preread_ = nullptr;
    readAhead_ = -1;
    // Frames read ahead came from this medium.
    if (ahead_)
        ahead_->Clear();
    aheadStop_ = -1;
}

// ---- opening ----

int CanFile::OpenSegmentFile(const std::string& name, std::uint32_t k, bool* exists,
                             bool askPassword) {
    // Opens one file, checks its header against the format and against the first header accepted,
    // records its frame range, and keeps it open only when reading. On failure no segment is open.
    CloseSegment();
    *exists = false;
    FILEHANDLE* h = fsxOpenReadOnly(name.c_str());
    if (!h) {
        // Tells a file that is there but will not open from one that is absent.
        // OpenSegmentForReading asks for another medium only in the second case, and
        // ScanForSegments counts the first as a segment of this image.
        std::uint32_t a = 0;
        *exists = fsxGetAttributes(name.c_str(), &a) && !(a & kAttrDirectory);
        return *exists ? ERR_IMAGE_OPEN : ERR_IMAGE_NOT_FOUND;
    }
    *exists = true;
    // Every failure from here on must go through this, as h is not yet owned by file_.
    auto fail = [h](int e) {
        h->Release();
        return e;
    };
    std::uint8_t header[kHeaderSize];
    std::uint32_t done = 0;
    if (!h->Seek(0, 0))
        return fail(ERR_IMAGE_READ);
    auto* preread = static_cast<PREREAD*>(h->QueryInterface(kPreReadInterface));
    if (!h->Read(header, kHeaderSize, &done) || done != kHeaderSize)
        return fail(ERR_IMAGE_READ);
    std::uint32_t frameSize = GetU32(header + kHdrFrameSize);
    std::uint32_t img = GetU32(header + kHdrImageFlags);
    if (!HeaderValid(header) || frameSize % 4 || GetU32(header + kHdrPayloadOffset) % 4)
        return fail(ERR_IMAGE_INVALID);
    // Frame buffers are sized from this; only the two sizes the format makes are taken.
    if (frameSize > kMaxFrameSize ||
        (EccModeOf(img) == 1 &&
         (frameSize != kEccFrameSize || GetU32(header + kHdrPayloadEnd) != kEccPayloadEnd)))
        return fail(ERR_IMAGE_INVALID);
    // The first header accepted becomes the reference for all others, whichever segment it came
    // from; later files must carry the same identity value.
    if (!haveHeader0_) {
        std::memcpy(header0_, header, kHeaderSize);
        haveHeader0_ = true;
        std::uint32_t mode = PasswordModeOf(img);
        if ((mode == 1 || mode == 2) && askPassword) {
            bool ok = callback_ && callback_->RequestPassword(&checker_) && password_[0];
            if (!ok) {
                // Takes the reference back when no password was given, so the next open starts
                // afresh and asks again instead of passing the identity test unasked.
                std::memset(header0_, 0, kHeaderSize);
                haveHeader0_ = false;
                return fail(ERR_IMAGE_PASSWORD);
            }
        }
    } else if (GetU32(header + kHdrIdentity) != GetU32(header0_ + kHdrIdentity)) {
        return fail(ERR_IMAGE_INVALID);
    }
    std::uint64_t size = h->GetSize();
    if (size < FrameSize())
        return fail(ERR_IMAGE_INVALID);
    // Only whole frames count; a partial one at the end is dropped by the division. The test above
    // ensures at least one.
    std::uint64_t count = size / FrameSize();
    std::uint32_t first = GetU32(header + kHdrFrameNumber);
    // The sum is made in 64 bits, so it cannot wrap: first 0xFFFFFFFE with 2 frames gives
    // 0x100000000 and is refused. The 32-bit sum below relies on this.
    if (first + count > 0xFFFFFFFFull)
        return fail(ERR_IMAGE_INVALID);
    // Ends are exclusive. A file whose first frame is 1000 and that holds 500 ends segment k at
    // 1500, and so also fixes the end of segment k - 1 at 1000.
    tables_.RecordSegmentEnd(k, first + static_cast<std::uint32_t>(count));
    if (k > 0)
        tables_.RecordSegmentEnd(k - 1, first);
    // When not reading, the open serves only to check and record the file.
    if (!read_) {
        h->Release();
        return ERR_OK;
    }
    // Nothing can fail from here on, so the segment's fields change together and file_ takes
    // ownership of h.
    file_ = h;
    preread_ = preread;
    segIndex_ = static_cast<std::int32_t>(k);
    segFirstFrame_ = first;
    segFrames_ = static_cast<std::uint32_t>(count);
    segLogicalStart_ = GetU64(header + kHdrPosition);
    segBytes_ = 0;
    return ERR_OK;
}

int CanFile::OpenSegmentForReading(std::uint32_t k) {
    if (file_ && segIndex_ == static_cast<std::int32_t>(k))
        return ERR_OK;
    if (k >= kMaxSegments + 1)
        return ERR_IMAGE_INVALID;
    std::string name = SegmentName(path_, k);
    // Saved before the loop because ScanForSegments can open other segments and so change
    // segIndex_, which the choice of prompt below depends on.
    const std::int32_t previous = segIndex_;
    for (int prompts = 0;; ++prompts) {
        bool exists = false;
        int e = OpenSegmentFile(name, k, &exists);
        if (!e)
            return ERR_OK;
        // Another medium can help only if the file is absent and the drive takes changeable media;
        // a file that is present but bad is reported at once.
        if (exists || !Changeable(name))
            return e;
        // Run for its side effect: finding several segments on one medium clears numberedMedia_.
        // The scan may leave a file open, so it is closed before the eject.
        ScanForSegments(0, nullptr, nullptr);
        CloseSegment();
        if (!callback_)
            return ERR_USER_CANCEL;
        if (prompts >= kMaxMediumPrompts)
            return e;
        // The first failure only means that the medium has not been changed yet; from the second
        // on, the one put in was wrong.
        if (prompts > 0)
            callback_->NoticeWrongMedium(name.c_str());
        if (cdt_) {
            EjectMedium(cdt_);
        } else if (Capabilities(name) & kCapWriteOnce) {
            // A reader holds no media interface of its own: it takes the drive's for the eject.
            if (auto* media =
                    static_cast<CDTMEDIA*>(fsxQueryInterface(name.c_str(), kCdtMediaInterface))) {
                EjectMedium(media);
                media->Release();
            }
        }
        // Media are counted from 1 for the user, so segment 2 is asked for as medium 3. Without
        // numbering, the prompt depends on whether k directly follows the segment open before.
        bool ok;
        if (k == 0)
            ok = callback_->PromptFirstMedium(name.c_str());
        else if (numberedMedia_)
            ok = callback_->PromptNumberedMedium(name.c_str(), k + 1);
        else if (previous >= 0 && k == static_cast<std::uint32_t>(previous) + 1)
            ok = callback_->PromptNextMedium(name.c_str());
        else
            ok = callback_->PromptMediumWithFile(name.c_str());
        if (!ok)
            return ERR_USER_CANCEL;
    }
}

// Looks through the image's folder for its segment files, opening each candidate to check it. Flag
// 1 deletes the segments found; flag 2 deletes, on changeable media only, files that have a
// segment's name but fail the check; 0 deletes nothing. lowest and highest are optional and stay
// untouched when nothing is found.
bool CanFile::ScanForSegments(std::uint32_t flags, std::uint32_t* lowest, std::uint32_t* highest) {
    if (flags & 1)
        CloseSegment();
    const bool changeable = Changeable(path_);
    const std::string folder = FolderOf(path_);
    const std::string image = FileNameOf(path_);
    std::size_t dot = image.rfind('.');
    const std::string stem = dot == std::string::npos ? image : image.substr(0, dot);
    bool found = false;
    for (const Listed& e : ListFolder(folder)) {
        if (e.attributes & kAttrDirectory)
            continue;
        std::uint32_t k;
        // Tested before the numbered names, so an image that is itself called "disk.005" is
        // segment 0 and not segment 4.
        if (EqualCaseBlind(e.name, image)) {
            k = 0;
        } else {
            // For "disk.img" the candidates are "disk." and exactly three digits: "disk.002" gives
            // n = 2 and segment 1.
            if (e.name.size() != stem.size() + 4 ||
                !EqualCaseBlind(e.name.substr(0, stem.size()), stem) || e.name[stem.size()] != '.')
                continue;
            const char* digits = e.name.c_str() + stem.size() + 1;
            if (!std::isdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isdigit(static_cast<unsigned char>(digits[1])) ||
                !std::isdigit(static_cast<unsigned char>(digits[2])))
                continue;
            std::uint32_t n = static_cast<std::uint32_t>(std::atoi(digits));
            // Segment 0 bears the image's own name, so numbers 000 and 001 stand for no segment.
            if (n <= 1)
                continue;
            k = n - 1;
        }
        std::string full = Join(folder, e.name.c_str());
        bool exists = false;
        int r = OpenSegmentFile(full, k, &exists, !(flags & 1));
        // A file that exists but will not open counts as ours, so CreateSegmentFile does not offer
        // its medium for erasing.
        bool ours = r == ERR_OK || r == ERR_IMAGE_OPEN;
        if (ours) {
            // A second segment on the same medium shows that media and segments do not match one
            // to one, so prompts by number would mislead.
            if (found)
                numberedMedia_ = false;
            if (lowest && (!found || k < *lowest))
                *lowest = k;
            if (highest && (!found || k > *highest))
                *highest = k;
            found = true;
        }
        // OpenSegmentFile may have left this very file open, hence the close before the delete.
        if (((flags & 1) && ours) || ((flags & 2) && changeable && !ours)) {
            CloseSegment();
            fsxDelete(full.c_str());
        }
        // With nothing to delete or report, further files cannot change the result.
        if (!flags && !lowest && !highest && found && !numberedMedia_)
            break;
    }
    return found;
}

// ---- creating ----

bool CanFile::MediumCheck(const std::string& name) {
    // Media that are not write-once pass unchecked, as does a drive without the media interface.
    // After a good check cdt_ keeps the interface until FinishMedium releases it, so callers must
    // come here only while cdt_ is null.
    if (!(Capabilities(name) & kCapWriteOnce))
        return true;
    auto* media = static_cast<CDTMEDIA*>(fsxQueryInterface(name.c_str(), kCdtMediaInterface));
    if (!media)
        return true;
    if (callback_)
        callback_->MediumCheckBegin();
    bool ok = media->CheckMedium();
    if (callback_)
        callback_->MediumCheckEnd();
    if (ok)
        cdt_ = media;
    else
        media->Release();
    return ok;
}

int CanFile::CreateSegmentFile(const std::string& name, std::uint32_t k, std::uint64_t minimum,
                               bool replace) {
    // Reached once segCount_ equals kMaxSegments; the caller sees it as a full disk.
    if (segCount_ + 1 >= kMaxSegments + 1)
        return ERR_IMAGE_DISK_FULL;
    const bool changeable = Changeable(name);
    FILEHANDLE* h = nullptr;
    // Each pass tries the medium in the drive and, failing that, asks for another. Passes that
    // only removed an old image count towards the limit too.
    for (int pass = 0; !h; ++pass) {
        // With replace set, the first pass takes free space as 0, so for a minimum above 0 the
        // present medium gets no file in that pass. Deleting an old image leads to a second pass,
        // which measures the real space.
        std::uint64_t free = pass == 0 && replace ? 0 : FreeSpace(name);
        bool ours = ScanForSegments(0, nullptr, nullptr);
        bool room = free >= minimum;
        bool notReady = false;
        bool again = false;
        // A medium without room is passed over only if it holds segments of this image; any other
        // may still be erased to make room.
        if (room || !ours) {
            std::uint32_t caps = Capabilities(name);
            std::uint32_t a = 0;
            if (!(caps & (kCapWritable | kCapWriteOnce))) {
                notReady = true;
            } else if ((caps & kCapWritable) && fsxGetAttributes(name.c_str(), &a)) {
                // One agreement covers the rest of the run, since askReplace_ is cleared. A
                // refusal leaves the file alone and goes on to ask for another medium, or fails on
                // a fixed drive.
                bool agreed = !askReplace_;
                if (askReplace_ && callback_ && callback_->AskReplaceImage(name.c_str())) {
                    agreed = true;
                    askReplace_ = false;
                }
                if (agreed) {
                    CanFileDelete(name.c_str(), callback_);
                    // Clears leftover files with segment names that no longer pass as segments,
                    // then checks that the target name is really free.
                    ScanForSegments(2, nullptr, nullptr);
                    if (fsxGetAttributes(name.c_str(), &a))
                        notReady = true;
                    else
                        again = true; // the old image is gone: this medium serves now
                }
            } else {
                // Only a medium with no segment of this image, and not already in use through
                // cdt_, is offered for erasing. EraseMedium asks the user itself and does nothing
                // on fixed drives.
                if (!ours && !cdt_)
                    EraseMedium(name);
                if (!replace) {
                    // Measured again because the erase may have freed space.
                    free = FreeSpace(name);
                    room = free >= minimum;
                }
                if (room) {
                    if (!cdt_ && !MediumCheck(name)) {
                        notReady = true;
                    } else {
                        h = fsxCreateNew(name.c_str());
                        if (!h) {
                            // The first attempt may fail only for want of a folder, so the folders
                            // are made and it is tried once more.
                            MakeFolders(name);
                            h = fsxCreateNew(name.c_str());
                        }
                        if (!h) {
                            if (!changeable)
                                return ERR_IMAGE_OPEN;
                            notReady = true;
                        }
                    }
                } else {
                    if (!changeable)
                        return ERR_IMAGE_DISK_FULL;
                    // Notices start with the second pass: before that, the user has not yet been
                    // asked for a medium.
                    if (pass > 0 && callback_)
                        callback_->NoticeMediumFull(name.c_str());
                }
            }
        }
        if (notReady) {
            if (!changeable)
                return ERR_IMAGE_WRITE;
            if (pass > 0 && callback_)
                callback_->NoticeMediumNotReady(name.c_str());
        }
        if (!room && ours && pass > 0 && callback_)
            callback_->NoticeMediumInUse(name.c_str());
        if (h)
            break;
        if (again)
            continue;
        if (!changeable || !callback_)
            return ERR_IMAGE_DISK_FULL;
        if (pass + 1 >= kMaxMediumPrompts)
            return notReady ? ERR_IMAGE_WRITE : ERR_IMAGE_DISK_FULL;
        // The medium must be finalized and ejected before another is asked for; a failure here
        // ends the creation. Without a medium in cdt_ this does nothing.
        if (int e = FinishMedium(true))
            return e;
        bool ok = k > 0 && numberedMedia_ ? callback_->PromptNewNumberedMedium(name.c_str(), k + 1)
                                          : callback_->PromptNewMedium(name.c_str());
        if (!ok)
            return ERR_USER_CANCEL;
    }
    // Releases a segment that the scan or an earlier write left open before file_ takes ownership
    // of the new handle.
    CloseSegment();
    file_ = h;
    return ERR_OK;
}

// ---- media ----

int CanFile::EraseMedium(const std::string& name) {
    // Success is also the answer when nothing was erased, be it a fixed drive or a user who
    // refused; the caller judges by the free space.
    if (!Changeable(name))
        return ERR_OK;
    std::uint32_t caps = Capabilities(name);
    CDTMEDIA* media =
        caps & kCapWriteOnce
            ? static_cast<CDTMEDIA*>(fsxQueryInterface(name.c_str(), kCdtMediaInterface))
            : nullptr;
    ProgressContext context{callback_};
    // Needs media to be set; both places that call it test that first.
    auto eraseWhole = [&]() {
        if (callback_)
            callback_->EraseBegin();
        bool ok = media->Erase(EraseProgressOf, &context);
        if (callback_)
            callback_->EraseEnd();
        return ok ? int{ERR_OK} : int{ERR_IMAGE_WRITE};
    };
    int e = ERR_OK;
    if (caps & kCapWritable) {
        const std::string root = RootOf(name);
        bool asked = false;
        for (const Listed& entry : ListFolder(root)) {
            // Such entries neither raise the question nor get deleted one by one, so a medium that
            // holds nothing else is treated as empty.
            if (entry.attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem))
                continue;
            // The user is asked once, at the first entry that counts. With a media interface the
            // whole medium is then erased in one go; otherwise the entries are deleted in turn.
            if (!asked) {
                asked = true;
                if (!callback_ || !callback_->AskEraseMedium(name.c_str()))
                    break;
                if (media) {
                    e = eraseWhole();
                    break;
                }
            }
            std::string full = Join(root, entry.name.c_str());
            if (entry.attributes & kAttrDirectory)
                RemoveTree(full, 0);
            else
                fsxDelete(full.c_str());
        }
    } else if ((caps & kCapWriteOnce) && callback_ && callback_->AskEraseMedium(name.c_str()) &&
               media) {
        e = eraseWhole();
    }
    if (media)
        media->Release();
    return e;
}

// Needs a non-null interface and does not release it; that stays with the caller.
void CanFile::EjectMedium(CDTMEDIA* media) {
    if (callback_)
        callback_->EjectBegin();
    media->Eject();
    if (callback_)
        callback_->EjectEnd();
}

int CanFile::FinishMedium(bool eject) {
    if (!cdt_)
        return ERR_OK;
    CDTMEDIA* media = cdt_;
    // Cleared first, so a medium is finished once and a repeated call returns at once. The local
    // pointer holds the reference until the release at the end.
    cdt_ = nullptr;
    ProgressContext context{callback_};
    int e = ERR_OK;
    if (!verifyAfterWrite_) {
        if (callback_)
            callback_->FinalizeBegin();
        bool ok = media->Finalize(eject, FinalizeProgressOf, &context);
        if (callback_)
            callback_->FinalizeEnd();
        if (!ok)
            e = ERR_IMAGE_WRITE;
    } else {
        if (callback_)
            callback_->FinalizeBegin();
        // Finalizes without ejecting even if eject is set, because the medium must stay in the
        // drive to be read back.
        bool ok = media->Finalize(false, FinalizeProgressOf, &context);
        if (callback_)
            callback_->FinalizeEnd();
        if (!ok) {
            e = ERR_IMAGE_WRITE;
        } else {
            if (callback_)
                callback_->VerifyBegin();
            ok = media->Verify(VerifyProgressOf, &context);
            if (callback_)
                callback_->VerifyEnd();
            // A failed check answers with a read error, a failed finalize with a write error. Only
            // a medium that passed is ejected here.
            if (!ok)
                e = ERR_IMAGE_READ;
            else if (eject)
                EjectMedium(media);
        }
    }
    media->Release();
    return e;
}

} // namespace imagestore
