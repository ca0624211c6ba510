/*
 * Simulates removable media, damaged disks and user answers for the image tests, with ordinary
 * host folders as storage. MediaDrive claims paths on M: and FaultyDrive paths on F:; each is
 * registered as a file system extender while its object lives, rewrites the path into a folder on
 * C: and lets the default extender do the work. The handles they return wrap the default ones, to
 * stop writes at a medium's capacity or to fail reads in chosen ranges. Those handles point back
 * at their drive, so the drive must outlive them. The callback and the fake write-once media can
 * append to one log, which lets tests compare the order of prompts and media operations.
 */
#include "CanTestSupport.h"

#include "engine/support/DefaultFileSysExtender.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace cantest {

namespace fs = std::filesystem;

// ---- callback ----

bool RecordingCallback::Ask(const std::string& name, const char* path, const std::string& extra) {
    // The call is logged before it is answered, so a refused prompt still shows in the log. The
    // extra text brings its own leading space, as in "PromptNewNumberedMedium M:\IMG.002 2".
    log.push_back(name + " " + (path ? path : "") + extra);
    // With no answer function set, every question is agreed to.
    return answer ? answer(name, path ? path : "") : true;
}

void RecordingCallback::Note(const std::string& name, const char* path) {
    // A null path leaves the bare name without a trailing space, which is how entries such as
    // "FinalizeBegin" come out.
    log.push_back(path ? name + " " + path : name);
}

bool RecordingCallback::Progress(const std::string& name) {
    if (logProgress)
        log.push_back(name);
    // The answer function is asked even when progress is not logged, so a test can cancel from a
    // progress call without filling the log.
    return answer ? answer(name, "") : true;
}

bool RecordingCallback::RequestPassword(PasswordChecker* checker) {
    log.push_back("RequestPassword");
    // A refusal returns before the checker sees the password; otherwise the result is the
    // checker's own verdict on it.
    if (answer && !answer("RequestPassword", ""))
        return false;
    return checker->TryPassword(password.c_str());
}

std::vector<std::string> RecordingCallback::MediaCalls() const {
    std::vector<std::string> out;
    // rfind with position 0 looks only at the start of the line and gives 0 on a match, so a
    // non-zero result means the prefix is absent. Lines that begin with Verify or Discard, or
    // contain Progress anywhere, are dropped; the rest keep their order.
    for (const auto& l : log)
        if (l.rfind("Verify", 0) && l.rfind("Discard", 0) &&
            l.find("Progress") == std::string::npos)
            out.push_back(l);
    return out;
}

// ---- write-once media ----

bool FakeWriteOnceMedia::CheckMedium() {
    if (log)
        log->push_back("cdt CheckMedium");
    return checkOk;
}
bool FakeWriteOnceMedia::Finalize(bool eject, CDTPROGRESS progress, void* context) {
    if (log)
        log->push_back(std::string("cdt Finalize ") + (eject ? "eject" : "keep"));
    // The progress result is ignored here, so a cancel does not alter the outcome, whereas Verify
    // and Erase fail when progress returns false.
    progress(context, 1, 1);
    return finalizeOk;
}
bool FakeWriteOnceMedia::Verify(CDTPROGRESS progress, void* context) {
    if (log)
        log->push_back("cdt Verify");
    return progress(context, 1, 1) && verifyOk;
}
bool FakeWriteOnceMedia::Erase(CDTPROGRESS progress, void* context) {
    if (log)
        log->push_back("cdt Erase");
    return progress(context, 1, 1) && eraseOk;
}
void FakeWriteOnceMedia::Eject() {
    if (log)
        log->push_back("cdt Eject");
}

// ---- helpers ----

std::string HostPathOfC(const std::string& windowsPath) {
    // Drops the drive letter, colon and backslash, so the path must be absolute: C:\media\1
    // becomes drive_c/media/1 under the temporary root. A string shorter than three characters
    // makes substr throw.
    std::string rest = windowsPath.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return jttest::TempRoot() + "/drive_c/" + rest;
}

std::string FreshFolderOnC(const std::string& name) {
    std::string host = HostPathOfC("C:\\" + name);
    // Files left by an earlier test would change free space and the replace or erase questions, so
    // the folder is emptied first.
    fs::remove_all(host);
    fs::create_directories(host);
    return "C:\\" + name;
}

std::vector<std::string> IndependentReader(const std::string& windowsImagePath,
                                           const std::string& extraArgs) {
    std::string out;
    // The path goes through a shell in single quotes, so it may hold spaces but no single quote.
    std::string cmd = "python3 " JT_SOURCE_DIR "/tests/tools/canread.py '" +
                      HostPathOfC(windowsImagePath) + "' --lines " + extraArgs;
    int rc = jttest::RunCommand(cmd, &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // A failing run adds its code as a last line, such as "exit 1", so comparing lines also
    // catches a failure; a successful run adds nothing.
    if (rc != 0)
        lines.push_back("exit " + std::to_string(rc));
    return lines;
}

namespace {

bool HasPrefix(const char* path, char letter) {
    // The second character is read only after the first has matched, so an empty path is not read
    // past its terminator. The letter must be passed in upper case.
    return path && std::toupper(static_cast<unsigned char>(path[0])) == letter && path[1] == ':';
}

// Passes calls on to the default extender's handle; writes stop at the medium's capacity.
class LimitedHandle final : public FILEHANDLE {
public:
    // Takes over the caller's reference to the inner handle and gives it up in the destructor. The
    // room is a function because it changes as files on the medium grow.
    LimitedHandle(FILEHANDLE* inner, std::function<std::uint64_t()> room)
        : inner_(inner), room_(std::move(room)) {}
    FILEHANDLE* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        if (--refs_ == 0)
            delete this;
    }
    void* QueryInterface(const char* n) override { return inner_->QueryInterface(n); }
    std::uint64_t GetSize() override { return inner_->GetSize(); }
    bool SetSize(std::uint32_t l, std::uint32_t h) override { return inner_->SetSize(l, h); }
    std::uint64_t Tell() override { return inner_->Tell(); }
    bool Seek(std::uint32_t l, std::uint32_t h) override { return inner_->Seek(l, h); }
    bool Read(void* b, std::uint32_t c, std::uint32_t* d) override { return inner_->Read(b, c, d); }
    bool Write(const void* b, std::uint32_t c, std::uint32_t* d) override {
        std::uint64_t pos = inner_->Tell();
        std::uint64_t size = inner_->GetSize();
        // Only bytes beyond the present end use up room, so overwriting existing data works even
        // on a full medium.
        std::uint64_t growth = pos + c > size ? pos + c - size : 0;
        std::uint64_t room = room_();
        if (growth <= room)
            return inner_->Write(b, c, d);
        // As much as fits is still written, like on a real full disk. With size 100, position 90,
        // 50 bytes to write and room for 10, growth is 40, so 50 - (40 - 10) = 20 bytes go out and
        // the file ends at 110.
        auto fits = static_cast<std::uint32_t>(c - (growth - room));
        std::uint32_t done = 0;
        if (fits)
            inner_->Write(b, fits, &done);
        if (d)
            *d = done;
        // Set after the partial write, so that whatever the inner handle did to the last error
        // does not hide the full disk.
        platform::SetLastError(platform::ERROR_DISK_FULL);
        return false;
    }
    FILETIME GetTime() override { return inner_->GetTime(); }
    bool SetTime(FILETIME t) override { return inner_->SetTime(t); }

private:
    ~LimitedHandle() override { inner_->Release(); }
    FILEHANDLE* inner_;
    std::function<std::uint64_t()> room_;
    int refs_ = 1;
};

// Reads fail when they touch a bad range.
class FaultyHandle final : public FILEHANDLE {
public:
    FaultyHandle(FILEHANDLE* inner, FaultyDrive* drive) : inner_(inner), drive_(drive) {}
    FILEHANDLE* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        if (--refs_ == 0)
            delete this;
    }
    void* QueryInterface(const char* n) override {
        // The drive's object is handed out without adding a reference, and only when a test has
        // set one.
        if (drive_->preread && !std::strcmp(n, kPreReadInterface))
            return drive_->preread;
        return inner_->QueryInterface(n);
    }
    std::uint64_t GetSize() override { return inner_->GetSize(); }
    bool SetSize(std::uint32_t l, std::uint32_t h) override { return inner_->SetSize(l, h); }
    std::uint64_t Tell() override { return inner_->Tell(); }
    bool Seek(std::uint32_t l, std::uint32_t h) override { return inner_->Seek(l, h); }
    bool Read(void* b, std::uint32_t c, std::uint32_t* d) override {
        std::uint64_t pos = inner_->Tell();
        // Reads of up to 8192 bytes are not counted. A large read counts even if it then fails on
        // a bad range.
        if (c > 8192)
            ++drive_->reads;
        // Ranges exclude their end. With a bad range from 100 to 200, a read of 50 bytes at 50
        // passes and one of 51 fails. A failing read delivers nothing, not even the good bytes
        // before the range, and leaves the position where it was.
        for (auto [from, to] : drive_->badRanges)
            if (pos < to && pos + c > from) {
                if (d)
                    *d = 0;
                return false;
            }
        return inner_->Read(b, c, d);
    }
    bool Write(const void* b, std::uint32_t c, std::uint32_t* d) override {
        return inner_->Write(b, c, d);
    }
    FILETIME GetTime() override { return inner_->GetTime(); }
    bool SetTime(FILETIME t) override { return inner_->SetTime(t); }

private:
    ~FaultyHandle() override { inner_->Release(); }
    FILEHANDLE* inner_;
    FaultyDrive* drive_;
    int refs_ = 1;
};

} // namespace

// ---- media drive ----

MediaDrive::MediaDrive() {
    fsxRegisterExtender(this);
}
MediaDrive::~MediaDrive() {
    fsxUnregisterExtender(this);
}

void MediaDrive::AddMedium(int n, std::uint64_t capacity) {
    // Adding a number again replaces its capacity and empties its folder, which amounts to a blank
    // medium.
    capacity_[n] = capacity;
    FreshFolderOnC("media\\" + std::to_string(n));
}

std::string MediaDrive::HostFolder(int n) const {
    return HostPathOfC("C:\\media\\" + std::to_string(n));
}

std::uint64_t MediaDrive::Used(int n) const {
    std::uint64_t used = 0;
    std::error_code ec;
    // With the error code, a folder that cannot be opened counts as empty instead of throwing.
    // Directories themselves take no space.
    for (const auto& e : fs::recursive_directory_iterator(HostFolder(n), ec))
        if (e.is_regular_file())
            used += e.file_size();
    return used;
}

std::string MediaDrive::Map(const char* path) const {
    // The medium is chosen at the time of the call: with medium 2 inserted, M:\IMG.002 becomes
    // C:\media\2\IMG.002.
    return "C:\\media\\" + std::to_string(current_) + "\\" + std::string(path + 3);
}

bool MediaDrive::IsMine(char* path, std::uint32_t) {
    return HasPrefix(path, 'M');
}

void* MediaDrive::QueryInterface(const char*, const char* name) {
    if (!std::strcmp(name, kCdtMediaInterface) && writeOnce) {
        // The caller gets a reference of its own and must release it; tests check that the count
        // is back at 0.
        writeOnce->AddRef();
        return static_cast<CDTMEDIA*>(writeOnce);
    }
    if (!std::strcmp(name, kMcClientInterface) && mcClient) {
        struct Client final : MCCLIENT {
            void Release() override {}
        };
        // One shared object is enough, since it has no state and its Release does nothing.
        static Client client;
        return static_cast<MCCLIENT*>(&client);
    }
    return nullptr;
}

FILEHANDLE* MediaDrive::Wrap(FILEHANDLE* inner) {
    if (!inner)
        return nullptr;
    // The number is fixed at opening, so a handle still open after a change of media is measured
    // against the medium its file lies on.
    int medium = current_;
    return new LimitedHandle(inner, [this, medium] {
        // Looking up a missing number with [] would add it with capacity 0, and the drive would
        // then treat that medium as present; hence the count first.
        std::uint64_t cap = capacity_.count(medium) ? capacity_[medium] : 0;
        std::uint64_t used = Used(medium);
        return used >= cap ? 0 : cap - used;
    });
}

FILEHANDLE* MediaDrive::OpenReadWrite(const char* path) {
    // A current number without a capacity means an empty drive, so opening fails.
    if (!capacity_.count(current_))
        return nullptr;
    return Wrap(fsxDefault().OpenReadWrite(Map(path).c_str()));
}
FILEHANDLE* MediaDrive::OpenReadOnly(const char* path) {
    if (!capacity_.count(current_))
        return nullptr;
    // Not wrapped, because the capacity matters only to writes.
    return fsxDefault().OpenReadOnly(Map(path).c_str());
}
FILEHANDLE* MediaDrive::CreateNew(const char* path) {
    if (!capacity_.count(current_))
        return nullptr;
    return Wrap(fsxDefault().CreateNew(Map(path).c_str()));
}
bool MediaDrive::GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                             std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    return capacity_.count(current_) &&
           fsxDefault().GetFileInfo(Map(path).c_str(), name, nameLength, attributes, time, size);
}
bool MediaDrive::GetAttributes(const char* path, std::uint32_t* attributes) {
    return capacity_.count(current_) && fsxDefault().GetAttributes(Map(path).c_str(), attributes);
}
bool MediaDrive::SetAttributes(const char* path, std::uint32_t attributes) {
    return fsxDefault().SetAttributes(Map(path).c_str(), attributes);
}
bool MediaDrive::Rename(const char* a, const char* b) {
    return fsxDefault().Rename(Map(a).c_str(), Map(b).c_str());
}
bool MediaDrive::Delete(const char* path) {
    return capacity_.count(current_) && fsxDefault().Delete(Map(path).c_str());
}
FILEITERATOR* MediaDrive::FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                                    std::uint32_t* attributes, FILETIME* time,
                                    std::uint64_t* size) {
    if (!capacity_.count(current_))
        return nullptr;
    std::string mapped = Map(folder);
    if (mapped.back() == '\\')
        mapped.pop_back();
    return fsxDefault().FindFirst(mapped.c_str(), name, nameLength, attributes, time, size);
}
bool MediaDrive::MakeDirectory(const char* path) {
    return fsxDefault().MakeDirectory(Map(path).c_str());
}
bool MediaDrive::RemoveDirectory(const char* path) {
    return fsxDefault().RemoveDirectory(Map(path).c_str());
}
bool MediaDrive::GetFullPath(const char* path, char* buffer, std::uint32_t length) {
    // An equal length is refused too, as the terminator needs a place.
    if (std::strlen(path) >= length)
        return false;
    std::strcpy(buffer, path);
    return true;
}
bool MediaDrive::GetDriveType(const char*, std::uint32_t* type) {
    *type = driveType;
    return true;
}
bool MediaDrive::GetDriveCapabilities(const char*, std::uint32_t* caps) {
    *caps = capacity_.count(current_) ? capabilities : 0;
    return true;
}
bool MediaDrive::GetFreeSpace(const char*, std::uint64_t* total, std::uint64_t* free) {
    if (!capacity_.count(current_))
        return false;
    std::uint64_t cap = capacity_[current_];
    std::uint64_t used = Used(current_);
    if (total)
        *total = cap;
    // Held at 0 when the files exceed the capacity, since the unsigned subtraction would wrap to a
    // huge value.
    if (free)
        *free = used >= cap ? 0 : cap - used;
    return true;
}

// ---- faulty drive ----

FaultyDrive::FaultyDrive() {
    FreshFolderOnC("faulty");
    fsxRegisterExtender(this);
}
FaultyDrive::~FaultyDrive() {
    fsxUnregisterExtender(this);
}
std::string FaultyDrive::Map(const char* path) const {
    return "C:\\faulty\\" + std::string(path + 3);
}
bool FaultyDrive::IsMine(char* path, std::uint32_t) {
    return HasPrefix(path, 'F');
}
FILEHANDLE* FaultyDrive::OpenReadWrite(const char* path) {
    FILEHANDLE* h = fsxDefault().OpenReadWrite(Map(path).c_str());
    // Every handle shares the drive's bad ranges and read counter, so the same offsets are bad in
    // each file opened here.
    return h ? new FaultyHandle(h, this) : nullptr;
}
FILEHANDLE* FaultyDrive::OpenReadOnly(const char* path) {
    FILEHANDLE* h = fsxDefault().OpenReadOnly(Map(path).c_str());
    return h ? new FaultyHandle(h, this) : nullptr;
}
FILEHANDLE* FaultyDrive::CreateNew(const char* path) {
    FILEHANDLE* h = fsxDefault().CreateNew(Map(path).c_str());
    return h ? new FaultyHandle(h, this) : nullptr;
}
bool FaultyDrive::GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                              std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    return fsxDefault().GetFileInfo(Map(path).c_str(), name, nameLength, attributes, time, size);
}
bool FaultyDrive::GetAttributes(const char* path, std::uint32_t* attributes) {
    return fsxDefault().GetAttributes(Map(path).c_str(), attributes);
}
bool FaultyDrive::Delete(const char* path) {
    return fsxDefault().Delete(Map(path).c_str());
}
FILEITERATOR* FaultyDrive::FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                                     std::uint32_t* attributes, FILETIME* time,
                                     std::uint64_t* size) {
    std::string mapped = Map(folder);
    if (mapped.back() == '\\')
        mapped.pop_back();
    return fsxDefault().FindFirst(mapped.c_str(), name, nameLength, attributes, time, size);
}

} // namespace cantest
