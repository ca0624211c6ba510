/*
 * Answers file requests on host paths by passing them to the os functions and wrapping the open
 * files and searches these return in reference-counted objects. Each wrapper owns its host handle
 * from construction and gives it up in its destructor, which runs when Release drops the last
 * reference. The virtual root has no host counterpart, so its listing comes from the extender's
 * cached table of drive letters instead.
 */
#pragma once
// The default extender at the head of every program's chain, which serves host paths through
// the host file layer, and the handle and iterators it hands out.

#include "engine/support/FileSysExtender.h"
#include "engine/support/HostFile.h"

class DEFAULTFILESYSEXTENDER : public FILESYSEXTENDER {
public:
    // Being constexpr, it allows the single instance to be constant-initialised, so no start-up
    // order between source files matters. New members need constant initialisers too.
    constexpr DEFAULTFILESYSEXTENDER() = default;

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
    bool Replace(const char* source, const char* target) override;
    bool Delete(const char* path) override;
    FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, FILETIME* time,
                            std::uint64_t* size) override;
    bool MakeDirectory(const char* path) override;
    bool RemoveDirectory(const char* path) override;
    bool GetFullPath(const char* path, char* buffer, std::uint32_t length) override;
    int GetDriveCount() override;
    void GetDriveName(int index, char* buffer, std::uint32_t length) override;
    bool GetVolumeLabel(const char* drive, char* buffer, std::uint32_t length) override;
    bool SetVolumeLabel(const char* drive, const char* label) override;
    bool GetDriveType(const char* drive, std::uint32_t* type) override;
    bool GetNetworkName(const char* drive, char* buffer, std::uint32_t length) override;
    bool GetDriveCapabilities(const char* path, std::uint32_t* capabilities) override;
    bool GetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free) override;
    void Flush(const char* drive) override;

    // Forgets the probed drives, as a restart of the program would (tests only).
    void ForgetDrives() { driveCount_ = -1; }

private:
    // Filled by the first GetDriveCount and then kept, so drives that appear later are not
    // noticed.
    int driveCount_ = -1; // -1: not yet probed
    // Letters without a colon, in alphabetical order; only the first driveCount_ entries are
    // valid. 26 covers A to Z.
    char drives_[26] = {};
};

// The reference count of handles and iterators: the object is created with one reference and
// deleted when the last is released.
template <class Interface> class REFCOUNTED : public Interface {
public:
    Interface* AddRef() override {
        ++references_;
        return this;
    }
    // The test sees the value before the decrement: with two references the first call leaves 1,
    // the second finds 1 and deletes. The object must not be touched after a caller's own last
    // Release.
    void Release() override {
        if (references_-- == 1)
            delete this;
    }

private:
    int references_ = 1;
};

class DEFAULTFILEHANDLE final : public REFCOUNTED<FILEHANDLE> {
public:
    explicit DEFAULTFILEHANDLE(HOSTFILE file) : file_(file) {}

    void* QueryInterface(const char* name) override;
    std::uint64_t GetSize() override;
    bool SetSize(std::uint32_t low, std::uint32_t high) override;
    std::uint64_t Tell() override;
    bool Seek(std::uint32_t low, std::uint32_t high) override;
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    FILETIME GetTime() override;
    bool SetTime(FILETIME time) override;
    bool SetAttributes(std::uint32_t attributes) override;

private:
    // Private, so that outside code cannot delete a handle or put one on the stack; Release
    // reaches it through the virtual destructor.
    ~DEFAULTFILEHANDLE() override;
    HOSTFILE file_;
};

class DEFAULTFILEITERATOR final : public REFCOUNTED<FILEITERATOR> {
public:
    // Takes over a search whose first entry osFindFirst has already delivered, so Next starts with
    // the second.
    explicit DEFAULTFILEITERATOR(HOSTFIND find) : find_(find) {}

    bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes, FILETIME* time,
              std::uint64_t* size) override;

private:
    ~DEFAULTFILEITERATOR() override;
    HOSTFIND find_;
};

// Lists the drives of the virtual root "\\.".
class VOLUMEITERATOR final : public REFCOUNTED<FILEITERATOR> {
public:
    bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes, FILETIME* time,
              std::uint64_t* size) override;

private:
    ~VOLUMEITERATOR() override = default;
    // Index of the next drive to report; it only grows, so a listing cannot be rewound.
    int next_ = 0;
};

// The program's one default extender.
DEFAULTFILESYSEXTENDER& fsxDefault();
