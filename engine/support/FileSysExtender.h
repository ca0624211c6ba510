#pragma once
// The path-dispatching file interface of the support library: a chain of extenders that claim
// paths, with the default extender (host paths) at its head, and the reference-counted open
// files and folder listings they hand out.

#include "platform/Win32Types.h"

#include <cstdint>

// Capability bits of GetDriveCapabilities.
enum : std::uint32_t {
    FSX_CAP_PRESENT = 0x01,
    FSX_CAP_READABLE = 0x02,
    FSX_CAP_WRITABLE = 0x04,
    FSX_CAP_READONLY_MEDIA = 0x08,
    FSX_CAP_WRITE_PROTECTED = 0x10,
};

class FILEHANDLE {
public:
    virtual FILEHANDLE* AddRef() = 0;
    virtual void Release() = 0;
    virtual void* QueryInterface(const char* name) = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual bool SetSize(std::uint32_t low, std::uint32_t high) = 0;
    virtual std::uint64_t Tell() = 0;
    // From the file start; true when the position was reached.
    virtual bool Seek(std::uint32_t low, std::uint32_t high) = 0;
    virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual FILETIME GetTime() = 0;
    virtual bool SetTime(FILETIME time) = 0;
    // The attributes of the open file, as the extender's SetAttributes would set them by path.
    // False also where a file class has no such call: the caller then sets them by path once
    // the file is closed.
    virtual bool SetAttributes(std::uint32_t attributes) {
        static_cast<void>(attributes);
        return false;
    }

protected:
    virtual ~FILEHANDLE() = default;
};

class FILEITERATOR {
public:
    virtual FILEITERATOR* AddRef() = 0;
    virtual void Release() = 0;
    virtual bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                      FILETIME* time, std::uint64_t* size) = 0;

protected:
    virtual ~FILEITERATOR() = default;
};

class FILESYSEXTENDER {
public:
    FILESYSEXTENDER* next = nullptr; // chain link; null at the end

    virtual bool IsMine(char* path, std::uint32_t length) = 0;
    virtual void* QueryInterface(const char* path, const char* name) = 0;
    virtual FILEHANDLE* OpenReadWrite(const char* path) = 0;
    virtual FILEHANDLE* OpenReadOnly(const char* path) = 0;
    virtual FILEHANDLE* CreateNew(const char* path) = 0;
    virtual bool GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                             std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) = 0;
    virtual bool GetAttributes(const char* path, std::uint32_t* attributes) = 0;
    virtual bool SetAttributes(const char* path, std::uint32_t attributes) = 0;
    virtual bool Rename(const char* oldPath, const char* newPath) = 0;
    // A file takes the place of another in one step; extenders that cannot do so refuse.
    virtual bool Replace(const char* source, const char* target);
    virtual bool Delete(const char* path) = 0;
    virtual FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                                    std::uint32_t* attributes, FILETIME* time,
                                    std::uint64_t* size) = 0;
    virtual bool MakeDirectory(const char* path) = 0;
    virtual bool RemoveDirectory(const char* path) = 0;
    virtual bool GetFullPath(const char* path, char* buffer, std::uint32_t length) = 0;
    virtual int GetDriveCount() = 0;
    virtual void GetDriveName(int index, char* buffer, std::uint32_t length) = 0;
    virtual bool GetVolumeLabel(const char* drive, char* buffer, std::uint32_t length) = 0;
    virtual bool SetVolumeLabel(const char* drive, const char* label) = 0;
    virtual bool GetDriveType(const char* drive, std::uint32_t* type) = 0;
    virtual bool GetNetworkName(const char* drive, char* buffer, std::uint32_t length) = 0;
    virtual bool GetDriveCapabilities(const char* path, std::uint32_t* capabilities) = 0;
    virtual bool GetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free) = 0;
    virtual void Flush(const char* drive) = 0;
    virtual ~FILESYSEXTENDER() = default;
};

// The static default extender at the head of the chain.
FILESYSEXTENDER* fsxDefaultExtender();

// Canonicalises *path into buffer (300 bytes for the dispatchers), points *path at it and
// returns the extender that claims it (the default one when none does).
FILESYSEXTENDER* fsxFindExtender(const char** path, char* buffer, std::uint32_t length);
void fsxRegisterExtender(FILESYSEXTENDER* extender);
void fsxUnregisterExtender(FILESYSEXTENDER* extender);

// Dispatchers: each finds the owning extender and calls its operation with the canonical path.
FILEHANDLE* fsxOpenReadWrite(const char* path);
FILEHANDLE* fsxOpenReadOnly(const char* path);
FILEHANDLE* fsxCreateNew(const char* path);
bool fsxGetAttributes(const char* path, std::uint32_t* attributes);
bool fsxSetAttributes(const char* path, std::uint32_t attributes);
bool fsxExists(const char* path);
bool fsxDelete(const char* path);
bool fsxRename(const char* oldPath, const char* newPath);
bool fsxReplace(const char* source, const char* target);
bool fsxGetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                    std::uint32_t* attributes, FILETIME* time, std::uint64_t* size);
FILEITERATOR* fsxFindFirst(const char* folder, char* name, std::uint32_t nameLength,
                           std::uint32_t* attributes, FILETIME* time, std::uint64_t* size);
bool fsxMakeDirectory(const char* path);
bool fsxRemoveDirectory(const char* path);
bool fsxGetFullPath(const char* path, char* buffer, std::uint32_t length);
void* fsxQueryInterface(const char* path, const char* name);
int fsxGetDriveCount();
// False when index is not below fsxGetDriveCount().
bool fsxGetDriveName(int index, char* buffer, std::uint32_t length);
bool fsxGetDriveType(const char* path, std::uint32_t* type);
bool fsxGetDriveCapabilities(const char* path, std::uint32_t* capabilities);
bool fsxGetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free);
bool fsxGetNetworkName(const char* path, char* buffer, std::uint32_t length);
bool fsxGetVolumeLabel(const char* path, char* buffer, std::uint32_t length);
bool fsxSetVolumeLabel(const char* path, const char* label);
void fsxFlush(const char* path);
