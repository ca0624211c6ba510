#pragma once
// The registry of mounted volume images (\\.\Mt<n>) and the console's extender, which joins the
// support library's chain so that every fsx path function reaches the FAT code of a volume.

#include "engine/support/FileSysExtender.h"
#include "mountsh/FatFileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mountsh {

// What fsxQueryInterface hands out: reference counted, released by the caller.
class QueriedInterface {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    virtual ~QueriedInterface() = default;
};

// The interface "MTMEDIA" of a virtual volume.
class VInterface : public QueriedInterface {
public:
    explicit VInterface(FileSystem* fs) : fs_(fs) {}
    void AddRef() override { ++refs_; }
    void Release() override;
    // true when FileSystem::Format returned 0.
    bool Format(std::uint8_t typeCode, const std::uint8_t* bootSector);

private:
    int refs_ = 1;
    FileSystem* fs_;
};

class FSMgr {
public:
    struct Entry {
        std::string name;
        std::string imagePath;
        std::string fullImagePath; // for recognising an image that is mounted already
        std::unique_ptr<Volume> volume;
        std::unique_ptr<FileSystem> fs;
    };

    FSMgr();
    ~FSMgr();

    FileSystem* Find(const char* path, std::size_t* length);
    const Entry* FindEntry(const FileSystem* fs) const;
    int Add(const char* name, std::unique_ptr<FileSystem> fs, std::unique_ptr<Volume> volume,
            const char* imagePath, const std::string& fullImagePath);
    int Count() const { return static_cast<int>(entries_.size()); }
    const Entry& At(int index) const { return entries_[static_cast<std::size_t>(index)]; }
    bool HasImage(const std::string& fullImagePath) const;

    static constexpr int kOpenFiles = 1024;
    // The open-file table; an index identifies an open file. Every slot from openHigh on is
    // free.
    std::unique_ptr<File> openFiles[kOpenFiles];
    int openHigh = 0;

private:
    std::vector<Entry> entries_;
};

// The registry, or null while the hook is not installed.
FSMgr* Registry();

// Mounts the image under the name; 1 on success, else 0 with the reason in *reason.
int RegisterVolume(const char* name, const char* imagePath, std::string* reason = nullptr);
int InstallHook();
void RemoveHook();

} // namespace mountsh
