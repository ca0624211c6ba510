/*
 * Puts a scripted layer in front of base_: a call is first written to calls_, then in most cases
 * Blocked decides from the pending one-shot failures and the drive's state whether it fails here
 * or goes on to base_. Path calls find their drive through LetterOf; calls on an open file look it
 * up in handles_, which CreateFileFlags fills on a successful open and CloseHandle clears. Drive
 * scripts therefore reach files that are already open, and a script changed after the open applies
 * to the next read or write. The type, free-space and entry-point queries can also be answered
 * here, without base_.
 */
#include "platform/ScriptedHostFs.h"

#include "platform/DriveMap.h"
#include "platform/Win32Error.h"

#include <cctype>

namespace platform {

namespace {
// The cast matters: std::toupper is undefined for a negative char. Setters and LetterOf both fold
// through here, so 'c' and 'C' reach the same drives_ entry.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
} // namespace

// The index operator creates a default Drive on first use, and each setter touches just its own
// fields, so scripts on one letter add up until they are changed.
void ScriptedHostFs::SetDriveEmpty(char letter, bool empty) {
    drives_[Upper(letter)].empty = empty;
}
void ScriptedHostFs::SetWriteProtected(char letter, bool on) {
    drives_[Upper(letter)].writeProtected = on;
}
void ScriptedHostFs::CorruptWrites(char letter, bool on) {
    drives_[Upper(letter)].corruptWrites = on;
}
void ScriptedHostFs::SetDriveFailing(char letter, std::uint32_t error) {
    drives_[Upper(letter)].failure = error;
}
// Starts a new budget from now on, replacing what an earlier limit had left. WriteFile counts it
// down in place.
void ScriptedHostFs::LimitWrites(char letter, std::uint64_t bytes, std::uint32_t error) {
    drives_[Upper(letter)].writeBudget = bytes;
    drives_[Upper(letter)].budgetError = error;
}
void ScriptedHostFs::SetDriveType(char letter, std::uint32_t type) {
    drives_[Upper(letter)].type = type;
}
void ScriptedHostFs::SetFreeSpace(char letter, std::uint64_t total, std::uint64_t free,
                                  std::uint64_t availableToCaller) {
    drives_[Upper(letter)].space = Drive::Space{total, free, availableToCaller};
}
void ScriptedHostFs::SetEntryPointAvailable(std::string_view name, bool available) {
    entryPoints_[std::string(name)] = available;
}
// The name has to match the one a method passes to Blocked. One failure is pending per name: a
// second FailNext before the call replaces the first.
void ScriptedHostFs::FailNext(std::string_view call, std::uint32_t error) {
    failNext_[std::string(call)] = error;
}

// The name must be followed by a space or the end of the line, so "GetDiskFreeSpace" does not
// count "GetDiskFreeSpaceEx C:\". A name with its path, as "DeleteFile C:\A.TXT", counts the calls
// on that path.
size_t ScriptedHostFs::CountCalls(std::string_view name) const {
    size_t n = 0;
    for (const auto& c : calls_)
        if (c.compare(0, name.size(), name) == 0 &&
            (c.size() == name.size() || c[name.size()] == ' '))
            ++n;
    return n;
}

// Runs before a call is judged, so refused calls are listed too. A null path leaves the bare name.
void ScriptedHostFs::Record(std::string_view call, const char* path) {
    std::string line(call);
    if (path) {
        line += ' ';
        line += path;
    }
    calls_.push_back(std::move(line));
}

// Gives the upper-case drive letter a path resolves to, or 0 when there is none: a null path, a
// failed or too long expansion, or a full path that does not start with a letter and colon.
char ScriptedHostFs::LetterOf(const char* path) {
    if (!path)
        return 0;
    char full[kMaxPath];
    // Expanding first gives relative paths the drive of the current directory. Asking base_
    // directly keeps this inner lookup out of calls_ and away from the scripts.
    std::uint32_t n = base_.GetFullPathName(path, sizeof full, full);
    if (n == 0 || n >= sizeof full || full[1] != ':')
        return 0;
    return Upper(full[0]);
}

// Callers whose failing answer is not a bool call this for the error and then return their own
// value, such as nullptr.
bool ScriptedHostFs::Refuse(std::uint32_t error) {
    return Fail(error);
}

// The order decides which error wins: a one-shot failure, then the drive's own failure, then the
// empty drive, then write protection. An empty, write-protected drive thus reports ERROR_NOT_READY
// even for a write. Letter 0 stands for no known drive, which leaves the one-shot check.
std::uint32_t ScriptedHostFs::Blocked(std::string_view call, char letter, bool changes) {
    auto once = failNext_.find(call);
    if (once != failNext_.end()) {
        std::uint32_t e = once->second;
        // Erased when used, so the following call of that name is judged by its drive again. The
        // error is copied out first because erasing ends the entry's life.
        failNext_.erase(once);
        return e;
    }
    // find, not the index operator, so that asking about an unscripted drive does not add one.
    auto it = drives_.find(letter);
    if (it == drives_.end())
        return 0;
    const Drive& d = it->second;
    if (d.failure)
        return d.failure;
    if (d.empty)
        return ERROR_NOT_READY;
    if (changes && d.writeProtected)
        return ERROR_WRITE_PROTECT;
    return 0;
}

// Shares the path with flags 0; both forms are recorded and scripted under the name "CreateFile".
HANDLE ScriptedHostFs::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                  std::uint32_t disposition) {
    return CreateFileFlags(path, access, share, disposition, 0);
}

HANDLE ScriptedHostFs::CreateFileFlags(const char* path, std::uint32_t access, std::uint32_t share,
                                       std::uint32_t disposition,
                                       std::uint32_t flagsAndAttributes) {
    Record("CreateFile", path);
    char letter = LetterOf(path);
    // Any disposition but OPEN_EXISTING may create or truncate a file, so it counts as a change
    // even with read access. On a write-protected drive just a read-only open of an existing file
    // gets through.
    bool changes = (access & GENERIC_WRITE) || disposition != OPEN_EXISTING;
    if (std::uint32_t e = Blocked("CreateFile", letter, changes)) {
        Refuse(e);
        return nullptr;
    }
    HANDLE h = base_.CreateFileFlags(path, access, share, disposition, flagsAndAttributes);
    // Remembers the drive for later calls, which get a handle and no path. A failed open leaves no
    // entry.
    if (h)
        handles_[h] = letter;
    return h;
}

bool ScriptedHostFs::CloseHandle(HANDLE file) {
    Record("CloseHandle");
    // Forgotten before the close, so a handle value given out again later cannot keep the old
    // drive. Drive scripts are not asked: a file on a failing drive can still be closed.
    handles_.erase(file);
    return base_.CloseHandle(file);
}

bool ScriptedHostFs::ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* done) {
    Record("ReadFile");
    // A handle not opened through this object gets letter 0 here. On a scripted failure the byte
    // count is cleared and the buffer stays untouched.
    if (std::uint32_t e = Blocked("ReadFile", handles_[file], false)) {
        if (done)
            *done = 0;
        return Refuse(e);
    }
    return base_.ReadFile(file, buffer, count, done);
}

// Three ways lead on from the block check: corrupted data, a plain pass to base_, or a write cut
// to the remaining budget. Corruption is tested first and returns, so such writes do not use up a
// budget.
bool ScriptedHostFs::WriteFile(HANDLE file, const void* buffer, std::uint32_t count,
                               std::uint32_t* done) {
    Record("WriteFile");
    char letter = handles_[file];
    if (std::uint32_t e = Blocked("WriteFile", letter, true)) {
        if (done)
            *done = 0;
        return Refuse(e);
    }
    auto it = drives_.find(letter);
    // A zero-length write has no middle byte to invert, so it takes the ordinary path.
    if (it != drives_.end() && it->second.corruptWrites && count != 0) {
        std::vector<std::uint8_t> stored(static_cast<const std::uint8_t*>(buffer),
                                         static_cast<const std::uint8_t*>(buffer) + count);
        // Done on a copy, as the caller's buffer is const. With count 5 the byte at index 2
        // changes, with count 1 the one at index 0; 0x41 becomes 0xBE.
        stored[count / 2] ^= 0xFF;
        return base_.WriteFile(file, stored.data(), count, done);
    }
    if (it == drives_.end() || !it->second.writeBudget)
        return base_.WriteFile(file, buffer, count, done);
    Drive& d = it->second;
    // Compared in 64 bits, so a large budget is not cut off; the result is at most count and fits
    // back. With 10 bytes left, a write of 6 passes and leaves 4; the next write of 6 stores 4,
    // reports 4 done and fails with budgetError.
    std::uint32_t fits = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, *d.writeBudget));
    std::uint32_t written = 0;
    // The local count is needed because done may be null. The budget is charged with what base_
    // really wrote, not with what was asked for.
    bool ok = base_.WriteFile(file, buffer, fits, &written);
    *d.writeBudget -= written;
    if (done)
        *done = written;
    // A failure of base_ itself goes back as it is, without budgetError replacing its cause.
    if (!ok)
        return false;
    return written == count || Refuse(d.budgetError);
}

bool ScriptedHostFs::SetFilePointer(HANDLE file, std::int64_t distance, std::uint32_t method,
                                    std::uint64_t* position) {
    Record("SetFilePointer");
    if (std::uint32_t e = Blocked("SetFilePointer", handles_[file], false))
        return Refuse(e);
    return base_.SetFilePointer(file, distance, method, position);
}

bool ScriptedHostFs::GetFileSize(HANDLE file, std::uint64_t* size) {
    Record("GetFileSize");
    if (std::uint32_t e = Blocked("GetFileSize", handles_[file], false))
        return Refuse(e);
    return base_.GetFileSize(file, size);
}

bool ScriptedHostFs::SetEndOfFile(HANDLE file) {
    Record("SetEndOfFile");
    // Counts as a change, so write protection stops it, unlike moving the file pointer or asking
    // for the size.
    if (std::uint32_t e = Blocked("SetEndOfFile", handles_[file], true))
        return Refuse(e);
    return base_.SetEndOfFile(file);
}

bool ScriptedHostFs::GetFileTime(HANDLE file, FILETIME* lastWrite) {
    Record("GetFileTime");
    if (std::uint32_t e = Blocked("GetFileTime", handles_[file], false))
        return Refuse(e);
    return base_.GetFileTime(file, lastWrite);
}

bool ScriptedHostFs::SetFileTime(HANDLE file, FILETIME lastWrite) {
    Record("SetFileTime");
    if (std::uint32_t e = Blocked("SetFileTime", handles_[file], true))
        return Refuse(e);
    return base_.SetFileTime(file, lastWrite);
}

HANDLE ScriptedHostFs::FindFirstFile(const char* pattern, WIN32_FIND_DATAA* data) {
    Record("FindFirstFile", pattern);
    // The pattern is resolved like a path, wildcards included, since just its drive letter is
    // wanted.
    if (std::uint32_t e = Blocked("FindFirstFile", LetterOf(pattern), false)) {
        Refuse(e);
        return nullptr;
    }
    return base_.FindFirstFile(pattern, data);
}

bool ScriptedHostFs::FindNextFile(HANDLE find, WIN32_FIND_DATAA* data) {
    Record("FindNextFile");
    // Search handles are not entered in handles_, so no letter is known here. FailNext can stop a
    // running search, while a drive that was emptied after FindFirstFile does not.
    if (std::uint32_t e = Blocked("FindNextFile", 0, false))
        return Refuse(e);
    return base_.FindNextFile(find, data);
}

bool ScriptedHostFs::FindClose(HANDLE find) {
    Record("FindClose");
    return base_.FindClose(find);
}

std::uint32_t ScriptedHostFs::GetFileAttributes(const char* path) {
    Record("GetFileAttributes", path);
    if (std::uint32_t e = Blocked("GetFileAttributes", LetterOf(path), false)) {
        Refuse(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    return base_.GetFileAttributes(path);
}

bool ScriptedHostFs::SetFileAttributes(const char* path, std::uint32_t attributes) {
    Record("SetFileAttributes", path);
    if (std::uint32_t e = Blocked("SetFileAttributes", LetterOf(path), true))
        return Refuse(e);
    return base_.SetFileAttributes(path, attributes);
}

bool ScriptedHostFs::SetFileAttributesByHandle(HANDLE file, std::uint32_t attributes) {
    Record("SetFileAttributesByHandle");
    if (std::uint32_t e = Blocked("SetFileAttributesByHandle", handles_[file], true))
        return Refuse(e);
    return base_.SetFileAttributesByHandle(file, attributes);
}

bool ScriptedHostFs::MoveFile(const char* oldPath, const char* newPath) {
    Record("MoveFile", oldPath);
    // Both ends are checked, the old path first, so its drive's error wins when both drives are
    // blocked. A one-shot failure is used up by this first check, and the move stops there.
    if (std::uint32_t e = Blocked("MoveFile", LetterOf(oldPath), true))
        return Refuse(e);
    if (std::uint32_t e = Blocked("MoveFile", LetterOf(newPath), true))
        return Refuse(e);
    return base_.MoveFile(oldPath, newPath);
}

bool ScriptedHostFs::ReplaceFile(const char* source, const char* target) {
    Record("ReplaceFile", source);
    // Write protection on either drive is enough to refuse, because the source is treated as
    // changed too.
    if (std::uint32_t e = Blocked("ReplaceFile", LetterOf(source), true))
        return Refuse(e);
    if (std::uint32_t e = Blocked("ReplaceFile", LetterOf(target), true))
        return Refuse(e);
    return base_.ReplaceFile(source, target);
}

bool ScriptedHostFs::DeleteFile(const char* path) {
    Record("DeleteFile", path);
    if (std::uint32_t e = Blocked("DeleteFile", LetterOf(path), true))
        return Refuse(e);
    return base_.DeleteFile(path);
}

bool ScriptedHostFs::CreateDirectory(const char* path) {
    Record("CreateDirectory", path);
    if (std::uint32_t e = Blocked("CreateDirectory", LetterOf(path), true))
        return Refuse(e);
    return base_.CreateDirectory(path);
}

bool ScriptedHostFs::RemoveDirectory(const char* path) {
    Record("RemoveDirectory", path);
    if (std::uint32_t e = Blocked("RemoveDirectory", LetterOf(path), true))
        return Refuse(e);
    return base_.RemoveDirectory(path);
}

// Recorded but not blocked: expanding a name works even for an empty or failing drive.
std::uint32_t ScriptedHostFs::GetFullPathName(const char* path, std::uint32_t length,
                                              char* buffer) {
    Record("GetFullPathName", path);
    return base_.GetFullPathName(path, length, buffer);
}

bool ScriptedHostFs::SetCurrentDirectory(const char* path) {
    Record("SetCurrentDirectory", path);
    if (std::uint32_t e = Blocked("SetCurrentDirectory", LetterOf(path), false))
        return Refuse(e);
    return base_.SetCurrentDirectory(path);
}

std::uint32_t ScriptedHostFs::GetDriveType(const char* root) {
    Record("GetDriveType", root);
    // Blocked is not asked, so an empty or failing drive keeps reporting its type. Without a
    // scripted type base_ answers.
    auto it = drives_.find(LetterOf(root));
    if (it != drives_.end() && it->second.type)
        return *it->second.type;
    return base_.GetDriveType(root);
}

bool ScriptedHostFs::GetVolumeInformation(const char* root, char* label, std::uint32_t length) {
    Record("GetVolumeInformation", root);
    if (std::uint32_t e = Blocked("GetVolumeInformation", LetterOf(root), false))
        return Refuse(e);
    return base_.GetVolumeInformation(root, label, length);
}

bool ScriptedHostFs::SetVolumeLabel(const char* root, const char* label) {
    Record("SetVolumeLabel", root);
    if (std::uint32_t e = Blocked("SetVolumeLabel", LetterOf(root), true))
        return Refuse(e);
    return base_.SetVolumeLabel(root, label);
}

bool ScriptedHostFs::GetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                                      std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                                      std::uint32_t* totalClusters) {
    Record("GetDiskFreeSpace", root);
    char letter = LetterOf(root);
    if (std::uint32_t e = Blocked("GetDiskFreeSpace", letter, false))
        return Refuse(e);
    // Scripted figures come after the block check, so a drive that is empty or failing reports its
    // error and not its space.
    auto it = drives_.find(letter);
    if (it == drives_.end() || !it->second.space)
        return base_.GetDiskFreeSpace(root, sectorsPerCluster, bytesPerSector, freeClusters,
                                      totalClusters);
    // The cluster figures are worked out from total and free alone; the amount available to the
    // caller is reported by GetDiskFreeSpaceEx.
    ClusterFigures(it->second.space->total, it->second.space->free, 4096, sectorsPerCluster,
                   bytesPerSector, freeClusters, totalClusters);
    return true;
}

bool ScriptedHostFs::HasEntryPoint(const char* module, const char* name) {
    Record("HasEntryPoint", name);
    // Matched by name alone, whatever the module. A null name skips the script and goes to base_.
    auto it = name ? entryPoints_.find(std::string_view(name)) : entryPoints_.end();
    // A scripted true answers without asking base_, so an entry point can be present that base_
    // lacks; a scripted false fails with ERROR_PROC_NOT_FOUND.
    if (it != entryPoints_.end())
        return it->second || Refuse(ERROR_PROC_NOT_FOUND);
    return base_.HasEntryPoint(module, name);
}

std::uint32_t ScriptedHostFs::WNetGetConnection(const char* local, char* remote,
                                                std::uint32_t* length) {
    Record("WNetGetConnection", local);
    // This call returns its error code directly, so the scripted error is handed back without
    // Refuse.
    if (std::uint32_t e = Blocked("WNetGetConnection", LetterOf(local), false))
        return e;
    return base_.WNetGetConnection(local, remote, length);
}

bool ScriptedHostFs::GetDiskFreeSpaceEx(const char* root, std::uint64_t* availableToCaller,
                                        std::uint64_t* total, std::uint64_t* totalFree) {
    Record("GetDiskFreeSpaceEx", root);
    char letter = LetterOf(root);
    if (std::uint32_t e = Blocked("GetDiskFreeSpaceEx", letter, false))
        return Refuse(e);
    auto it = drives_.find(letter);
    if (it == drives_.end() || !it->second.space)
        return base_.GetDiskFreeSpaceEx(root, availableToCaller, total, totalFree);
    // Each output may be null and is then skipped, so a caller can ask for one figure.
    if (availableToCaller)
        *availableToCaller = it->second.space->available;
    if (total)
        *total = it->second.space->total;
    if (totalFree)
        *totalFree = it->second.space->free;
    return true;
}

bool ScriptedHostFs::SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) {
    Record("SetConsoleCtrlHandler");
    return base_.SetConsoleCtrlHandler(handler, add);
}

} // namespace platform
