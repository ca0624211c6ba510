#pragma once
// Doubles for container tests: a callback that logs every call and answers from a script, and
// a drive of changeable media made of one folder per medium, each with its own capacity.

#include "engine/support/FileSysExtender.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/MediaInterfaces.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cantest {

// Logs each call as "Name" or "Name path [numbers]" and answers bool operations through
// answer(name, path); the default answer is true. Offers a password to RequestPassword.
class RecordingCallback final : public MEDIA_CHANGE_CALLBACK {
public:
    std::vector<std::string> log;
    std::function<bool(const std::string& name, const std::string& path)> answer;
    std::u16string password;
    bool logProgress = false;

    bool PromptNewMedium(const char* p) override { return Ask("PromptNewMedium", p); }
    bool PromptFirstMediumForUpdate(const char* p) override {
        return Ask("PromptFirstMediumForUpdate", p);
    }
    bool PromptFirstMedium(const char* p) override { return Ask("PromptFirstMedium", p); }
    bool PromptLastMedium(const char* p) override { return Ask("PromptLastMedium", p); }
    bool PromptNextMedium(const char* p) override { return Ask("PromptNextMedium", p); }
    bool PromptMediumWithFile(const char* p) override { return Ask("PromptMediumWithFile", p); }
    bool PromptNewNumberedMedium(const char* p, std::uint32_t n) override {
        return Ask("PromptNewNumberedMedium", p, " " + std::to_string(n));
    }
    bool PromptNumberedMedium(const char* p, std::uint32_t n) override {
        return Ask("PromptNumberedMedium", p, " " + std::to_string(n));
    }
    void NoticeMediumFound(const char* p, std::uint32_t, std::uint32_t) override {
        Note("NoticeMediumFound", p);
    }
    void NoticeMediumFull(const char* p) override { Note("NoticeMediumFull", p); }
    void NoticeMediumNotReady(const char* p) override { Note("NoticeMediumNotReady", p); }
    void NoticeWrongMedium(const char* p) override { Note("NoticeWrongMedium", p); }
    void NoticeReserved(const char* p) override { Note("NoticeReserved", p); }
    void NoticeMediumInUse(const char* p) override { Note("NoticeMediumInUse", p); }
    bool AskEraseMedium(const char* p) override { return Ask("AskEraseMedium", p); }
    bool AskReplaceImage(const char* p) override { return Ask("AskReplaceImage", p); }
    void DiscardBegin() override { Note("DiscardBegin"); }
    void DiscardEnd() override { Note("DiscardEnd"); }
    void MediumCheckBegin() override { Note("MediumCheckBegin"); }
    void MediumCheckEnd() override { Note("MediumCheckEnd"); }
    void FinalizeBegin() override { Note("FinalizeBegin"); }
    bool FinalizeProgress(std::uint32_t, std::uint32_t) override {
        return Progress("FinalizeProgress");
    }
    void FinalizeEnd() override { Note("FinalizeEnd"); }
    void VerifyBegin() override { Note("VerifyBegin"); }
    bool VerifyProgress(std::uint32_t, std::uint32_t) override {
        return Progress("VerifyProgress");
    }
    void VerifyEnd() override { Note("VerifyEnd"); }
    bool RequestPassword(PasswordChecker* checker) override;
    void EraseBegin() override { Note("EraseBegin"); }
    bool EraseProgress(std::uint32_t, std::uint32_t) override { return Progress("EraseProgress"); }
    void EraseEnd() override { Note("EraseEnd"); }
    void EjectBegin() override { Note("EjectBegin"); }
    void EjectEnd() override { Note("EjectEnd"); }

    // The log without the Verify*/Discard* brackets and progress lines, for media scenarios.
    std::vector<std::string> MediaCalls() const;

private:
    bool Ask(const std::string& name, const char* path, const std::string& extra = {});
    void Note(const std::string& name, const char* path = nullptr);
    bool Progress(const std::string& name);
};

// A CDTMEDIA double that logs its operations into the callback's log order through its own
// log and answers as told.
class FakeWriteOnceMedia final : public CDTMEDIA {
public:
    std::vector<std::string>* log = nullptr;
    bool checkOk = true, finalizeOk = true, verifyOk = true, eraseOk = true;
    int references = 0;

    void AddRef() override { ++references; }
    void Release() override { --references; }
    bool CheckMedium() override;
    bool Finalize(bool eject, CDTPROGRESS progress, void* context) override;
    bool Verify(CDTPROGRESS progress, void* context) override;
    bool Erase(CDTPROGRESS progress, void* context) override;
    void Eject() override;
};

// Drive M: of changeable media. Medium n lives in the host folder behind "C:\media\n"; Insert
// chooses the medium in the drive. Free space is the medium's capacity less its files, and a
// write that would pass the capacity writes what fits and fails.
class MediaDrive final : public FILESYSEXTENDER {
public:
    MediaDrive();
    ~MediaDrive() override;

    void AddMedium(int n, std::uint64_t capacity);
    void Insert(int n) { current_ = n; }
    int Current() const { return current_; }
    // Host folder of a medium.
    std::string HostFolder(int n) const;
    std::uint64_t Used(int n) const;

    std::uint32_t capabilities = 0x04;
    std::uint32_t driveType = 1; // removable
    FakeWriteOnceMedia* writeOnce = nullptr;
    bool mcClient = false;

    bool IsMine(char* path, std::uint32_t length) override;
    void* QueryInterface(const char* path, const char* name) override;
    FILEHANDLE* OpenReadWrite(const char* path) override;
    FILEHANDLE* OpenReadOnly(const char* path) override;
    FILEHANDLE* CreateNew(const char* path) override;
    bool GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) override;
    bool GetAttributes(const char* path, std::uint32_t* attributes) override;
    bool SetAttributes(const char* path, std::uint32_t attributes) override;
    bool Rename(const char* oldPath, const char* newPath) override;
    bool Delete(const char* path) override;
    FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, FILETIME* time,
                            std::uint64_t* size) override;
    bool MakeDirectory(const char* path) override;
    bool RemoveDirectory(const char* path) override;
    bool GetFullPath(const char* path, char* buffer, std::uint32_t length) override;
    int GetDriveCount() override { return 0; }
    void GetDriveName(int, char* buffer, std::uint32_t length) override {
        if (buffer && length)
            buffer[0] = 0;
    }
    bool GetVolumeLabel(const char*, char*, std::uint32_t) override { return false; }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char* drive, std::uint32_t* type) override;
    bool GetNetworkName(const char*, char*, std::uint32_t) override { return false; }
    bool GetDriveCapabilities(const char* path, std::uint32_t* capabilities) override;
    bool GetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free) override;
    void Flush(const char*) override {}

private:
    std::string Map(const char* path) const;
    FILEHANDLE* Wrap(FILEHANDLE* inner);

    std::map<int, std::uint64_t> capacity_;
    int current_ = 0;
};

// A drive F: over "C:\faulty" whose reads fail inside the listed byte ranges of any file.
class FaultyDrive final : public FILESYSEXTENDER {
public:
    FaultyDrive();
    ~FaultyDrive() override;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> badRanges; // [from, to)
    int reads = 0;                                                  // whole-frame read calls seen
    PREREAD* preread = nullptr; // offered by every open file when set

    bool IsMine(char* path, std::uint32_t length) override;
    void* QueryInterface(const char*, const char*) override { return nullptr; }
    FILEHANDLE* OpenReadWrite(const char* path) override;
    FILEHANDLE* OpenReadOnly(const char* path) override;
    FILEHANDLE* CreateNew(const char* path) override;
    bool GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) override;
    bool GetAttributes(const char* path, std::uint32_t* attributes) override;
    bool SetAttributes(const char*, std::uint32_t) override { return false; }
    bool Rename(const char*, const char*) override { return false; }
    bool Delete(const char* path) override;
    FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, FILETIME* time,
                            std::uint64_t* size) override;
    bool MakeDirectory(const char*) override { return false; }
    bool RemoveDirectory(const char*) override { return false; }
    bool GetFullPath(const char*, char*, std::uint32_t) override { return false; }
    int GetDriveCount() override { return 0; }
    void GetDriveName(int, char* buffer, std::uint32_t length) override {
        if (buffer && length)
            buffer[0] = 0;
    }
    bool GetVolumeLabel(const char*, char*, std::uint32_t) override { return false; }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char*, std::uint32_t* type) override {
        *type = 0;
        return true;
    }
    bool GetNetworkName(const char*, char*, std::uint32_t) override { return false; }
    bool GetDriveCapabilities(const char*, std::uint32_t* c) override {
        *c = 0x07;
        return true;
    }
    bool GetFreeSpace(const char*, std::uint64_t* total, std::uint64_t* free) override {
        if (total)
            *total = 1ull << 40;
        if (free)
            *free = 1ull << 40;
        return true;
    }
    void Flush(const char*) override {}

private:
    std::string Map(const char* path) const;
};

// Host path of a Windows path on C:.
std::string HostPathOfC(const std::string& windowsPath);
// A fresh folder on C: ("C:\name"), emptied first.
std::string FreshFolderOnC(const std::string& name);
// Runs the independent reader with --lines and gives its output lines.
std::vector<std::string> IndependentReader(const std::string& windowsImagePath,
                                           const std::string& extraArgs = {});

} // namespace cantest
