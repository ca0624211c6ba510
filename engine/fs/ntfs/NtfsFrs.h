#pragma once
// One open NTFS file record (base record and the extension records of its attributes): a pool
// of 16 record buffers in fixed-up form, up to 12 open attributes and the attribute list.
// Created, shared and deleted only through NTFS_FILESYSTEM::OpenFrs and CloseFrs. Changes stay in
// the buffers until Flush (or Close of a modified record) writes every open buffer back.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class NTFS_FILESYSTEM;
class NTFS_ATTR;
class NtfsRunList;
class NTFS_INDEX;

// Open modes (low four bits), and the bit that lets an extension record open on its own.
inline constexpr std::uint32_t kFrsOpenBlank = 1;
inline constexpr std::uint32_t kFrsOpenFormat = 2;
inline constexpr std::uint32_t kFrsOpenRead = 3;
inline constexpr std::uint32_t kFrsOpenReadInUse = 4;
inline constexpr std::uint32_t kFrsOpenExtension = 0x100;

// Name lengths of the lookups: any name, or any name that is not empty.
inline constexpr std::uint32_t kNtfsAnyName = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNtfsAnyNamed = 0xFFFFFFFEu;
inline constexpr std::uint32_t kNtfsAnyInstance = 0xFFFFFFFFu;

class NTFS_FRS {
public:
    static constexpr std::uint32_t kSignature = 0x5F535246; // "FRS_"
    static constexpr std::uint32_t kBuffers = 16;
    static constexpr std::uint32_t kAttributes = 12;
    // flags
    static constexpr std::uint32_t kOpen = 0x01, kValid = 0x02, kRead = 0x04, kModified = 0x08,
                                   kOwnExtension = 0x10, kListLoaded = 0x20, kListOwned = 0x40;

    NTFS_FRS();
    ~NTFS_FRS();
    NTFS_FRS(const NTFS_FRS&) = delete;
    NTFS_FRS& operator=(const NTFS_FRS&) = delete;

    // Buffer pool: slot index, 19 with every slot open, 3 without memory.
    std::uint32_t OpenFrsBuf(std::uint32_t number, std::uint32_t* slot);
    std::uint32_t CloseFrsBuf(std::uint32_t slot);
    std::uint32_t SetFrsBufDirty(std::uint32_t slot, std::uint32_t value);
    std::uint8_t* GetFrsBuf(std::uint32_t slot);
    std::uint32_t GetFrsBufNumber(std::uint32_t slot) const;
    std::uint32_t GetFrsBufOpenCount(std::uint32_t slot) const;
    bool IsFrsBufDirty(std::uint32_t slot) const { return slot < kBuffers && slots_[slot].dirty; }

    // Opens record `number` of `volume` (modes above); a failure leaves the object closed.
    std::uint32_t Open(NTFS_FILESYSTEM* volume, std::uint32_t number, std::uint32_t mode);
    // Flushes a modified record, closes attributes and buffers; the first error.
    std::uint32_t Close();
    // Writes every open buffer back under its record number (725 when not open).
    std::uint32_t Flush();
    // The update sequence numbers of the open buffers by record number (each write steps them).
    using Sequences = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
    Sequences GetUpdateSequences();
    // Flush, with each buffer named in `sequences` written under its number there: a record
    // whose changes were all taken back returns to the very bytes it had then.
    std::uint32_t FlushWithSequences(const Sequences& sequences);
    // The record checks; with loadList on a base record the attribute list is loaded.
    std::uint32_t CheckRecord(std::uint8_t* buffer, bool isExtension, bool loadList);

    // Attribute walks over a record buffer (pointers into it; null with the code on failure).
    std::uint8_t* FirstAttribute(std::uint8_t* buffer, std::uint32_t* result = nullptr);
    std::uint8_t* NextAttribute(std::uint8_t* buffer, std::uint8_t* record,
                                std::uint32_t* result = nullptr);
    std::uint32_t BeginAttributeWalk(std::uint8_t* buffer, std::uint8_t** record);
    std::uint32_t ContinueAttributeWalk(std::uint8_t** record);
    void EndAttributeWalk();
    std::uint8_t* FindAttributeRecord(std::uint8_t* buffer, std::uint32_t type,
                                      std::uint32_t nameLength, const char16_t* name,
                                      std::uint32_t instance, bool firstExtentOnly,
                                      std::uint32_t* result = nullptr);
    std::uint8_t* FindRecordForListEntry(std::uint8_t* buffer, const std::uint8_t* entry,
                                         std::uint32_t* result = nullptr);

    // The attribute list (entries are pointers into the list data).
    std::uint32_t LoadAttributeList();
    const std::uint8_t* GetAttributeList(std::uint32_t* length) const;
    const std::uint8_t* FindListEntry(std::uint32_t type, std::uint32_t nameLength,
                                      const char16_t* name, std::uint32_t instance,
                                      std::uint64_t vcn, std::uint32_t* result = nullptr);
    // The entry after `entry`: 0, 4 for an entry outside the list, 19 at its end, 1513 damaged.
    std::uint32_t NextListEntry(const std::uint8_t** entry);
    std::uint32_t BeginListWalk(const std::uint8_t** entry);
    std::uint32_t ContinueListWalk(const std::uint8_t** entry);
    void EndListWalk();
    std::uint32_t CreateAttributeList();
    std::uint32_t AddListEntry(std::uint32_t number, std::uint32_t type, std::uint32_t nameLength,
                               const char16_t* name, std::uint64_t lowestVcn,
                               std::uint16_t instance, std::uint16_t sequence);
    std::uint32_t DeleteAttributeList();
    // Replaces the whole list value (resident in the base record while it fits, else
    // non-resident); an empty value deletes the list.
    std::uint32_t ReplaceAttributeList(const std::vector<std::uint8_t>& list);
    void ForgetAttributeList();

    // Attribute records inside buffers.
    std::uint32_t InsertAttributeRecord(std::uint8_t* buffer, std::uint32_t type, bool nonResident,
                                        std::uint32_t nameLength, const char16_t* name,
                                        std::uint32_t size, std::uint8_t** record);
    std::uint32_t AddResidentAttribute(std::uint32_t type, std::uint32_t nameLength,
                                       const char16_t* name, std::uint32_t valueLength,
                                       const void* value, std::uint8_t** record);
    std::uint32_t AddNonResidentAttribute(std::uint8_t* buffer, std::uint32_t type,
                                          std::uint32_t nameLength, const char16_t* name,
                                          std::uint8_t** record);
    std::uint32_t RemoveAttributeRecord(std::uint8_t* buffer, std::uint8_t* record,
                                        NTFS_ATTR* attribute);
    std::uint32_t DeleteResidentAttribute(NTFS_ATTR* attribute);
    // Gives the attribute's clusters back, releases its extension records and removes its
    // record (closing the caller's reference).
    std::uint32_t DeleteNonResidentAttribute(NTFS_ATTR* attribute);
    // Turns a resident attribute into a non-resident one of `newSize` bytes (clusters
    // allocated) holding the old value at offset 0; the volume bitmap is written when asked.
    std::uint32_t MakeNonResident(NTFS_ATTR* attribute, std::uint64_t newSize,
                                  bool writeVolumeBitmap);
    // Writes `length` bytes as the whole value of a non-resident attribute (made when missing),
    // growing or truncating its clusters to fit.
    std::uint32_t WriteNonResidentValue(const void* value, std::uint32_t length, std::uint32_t type,
                                        std::uint32_t nameLength, const char16_t* name);
    void SetPendingValue(std::uint32_t length, const void* value);

    // Attributes: shared by reference count; null with the code on failure.
    NTFS_ATTR* OpenAttr(std::uint32_t mode, std::uint32_t type, std::uint32_t nameLength,
                        const char16_t* name, std::uint32_t instance, bool create,
                        std::uint32_t* result = nullptr);
    NTFS_ATTR* OpenAttrByRecord(const std::uint8_t* record, std::uint32_t* result = nullptr);
    NTFS_ATTR* OpenAttrByListEntry(const std::uint8_t* entry, std::uint32_t* result = nullptr);
    std::uint32_t CloseAttr(NTFS_ATTR*& attribute);

    // Indexes of this record (mode 1 creates the root from the pending value); closing a null
    // index is fine.
    std::uint32_t OpenIndex(std::uint32_t mode, std::uint32_t nameLength, const char16_t* name,
                            NTFS_INDEX** index);
    std::uint32_t CloseIndex(NTFS_INDEX*& index);

    // 1 when the record is an in-use directory whose first name says so too.
    std::uint32_t IsDirectory(std::uint32_t* answer);
    // The DOS name of the base record for a parent (0xFFFFFFFF any) into a zeroed buffer of
    // `bytes` bytes whose last unit stays 0; 1517 when there is none.
    std::uint32_t GetShortName(std::uint32_t parent, std::uint32_t bytes, char16_t* buffer);

    // The runs of every non-resident attribute of the base record, built on first request and
    // kept until Close; null when there are none or they cannot be read.
    NtfsRunList* GetExtentList();

    // Brings the copy of a file-name value (66 + 2n bytes) held in its parent's "$I30" index up
    // to date: fields 0x1 parent reference, 0x10/0x20/0x40/0x80 creation, modification, change
    // and access times, 0x100 allocated size, 0x200 data size, 0x1000 attributes, 0x10000 reparse
    // word. Parent 0xFFFFFFFF: the one the value names. 504 without an entry, 1635 without index.
    std::uint32_t UpdateDirectoryEntry(const std::uint8_t* fileName, std::uint32_t fields,
                                       std::uint32_t parent);
    // A fresh in-use record in buffer 0: header, standard information (attributes 0x06, the
    // volume's directory security id for kinds 0x20-0x2F, else its file id), with a name a
    // Win32-and-DOS file name under the root, and below version 3 a security descriptor of the
    // low four bits of `kind` (1 and 2 system files, 3 everyone).
    std::uint32_t FormatRecord(std::uint32_t nameLength, const char16_t* name,
                               std::uint64_t allocatedSize, std::uint64_t dataSize,
                               std::uint32_t kind, std::uint32_t number);
    // FormatRecord with the name, sizes and kind that record `number` has on a new volume
    // (records from 16 on: no name, kind 3).
    std::uint32_t FormatSystemRecord(std::uint32_t number);
    std::uint32_t AddStandardInformation(std::uint32_t attributes, std::uint32_t securityId);
    // A resident file name: parent reference (parent, sequence = its low 16 bits), times
    // (creation, modification, change, access; zeros take the creation time, a zero creation
    // time now; null: all now), sizes, attributes, namespace (1 Win32, 2 DOS, 3 both).
    std::uint32_t AddFileName(std::uint32_t nameLength, const char16_t* name,
                              std::uint64_t allocatedSize, std::uint64_t dataSize,
                              std::uint32_t attributes, std::uint8_t nameSpace,
                              std::uint32_t parent, const std::uint64_t times[4],
                              std::uint8_t** record = nullptr);
    std::uint32_t AddSecurityDescriptor(std::uint32_t kind);
    // Copies of the values of the base record's file names, in record order.
    std::uint32_t GetFileNameValues(std::vector<std::vector<std::uint8_t>>* names);
    // Deletes every file name of the base record whose parent is `parent`.
    std::uint32_t RemoveFileNames(std::uint32_t parent);
    // Calls `edit` with the value of every resident file name of the base record (66 + 2n bytes
    // checked) and marks the record changed; 1522 for a file name that is not resident.
    std::uint32_t EditFileNames(const std::function<void(std::uint8_t* value)>& edit);

    // State.
    std::uint32_t GetNumber() const { return number_; }
    std::uint32_t GetFlags() const { return flags_; }
    std::uint32_t GetSignature() const { return signature_; }
    NTFS_FILESYSTEM* GetVolume() const { return volume_; }
    void MarkModified() { flags_ |= kModified; }
    std::uint32_t refCount = 0;

    // Called by NTFS_ATTR when it enters or leaves the table.
    bool EnterAttr(NTFS_ATTR* attribute);
    void LeaveAttr(NTFS_ATTR* attribute);
    std::uint32_t GetPendingLength() const { return pendingLength_; }
    const void* GetPendingValue() const { return pendingValue_; }
    // Moves every pointer into `buffer` at or after `from` by `delta` (records moved).
    void AdjustPointers(std::uint8_t* buffer, std::uint8_t* from, std::int32_t delta);

private:
    struct Slot {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::uint32_t number = 0;
        std::uint32_t openCount = 0;
        std::uint32_t dirty = 0;
    };
    std::uint32_t SlotOf(const std::uint8_t* buffer) const;
    // Calls `visit` with each checked resident file-name value of the base record, in order.
    std::uint32_t
    VisitFileNames(const std::function<void(std::uint8_t* value, std::uint32_t length)>& visit);
    bool NameMatches(const std::uint8_t* nameBytes, std::uint32_t count, std::uint32_t nameLength,
                     const char16_t* name) const;
    std::uint32_t FrsSize() const;

    std::uint32_t signature_ = 0;
    NTFS_FILESYSTEM* volume_ = nullptr;
    std::uint8_t* listRecord_ = nullptr;
    std::uint8_t* listData_ = nullptr;
    std::uint32_t listLength_ = 0;
    std::uint32_t number_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t pendingLength_ = 0;
    const void* pendingValue_ = nullptr;
    std::unique_ptr<NtfsRunList> extentList_;
    std::uint8_t* walkBuffer_ = nullptr;
    std::uint8_t* walkRecord_ = nullptr;
    const std::uint8_t* listCursor_ = nullptr;
    std::unique_ptr<std::uint8_t[]> ownedList_;
    Slot slots_[kBuffers];
    NTFS_ATTR* attrs_[kAttributes] = {};
};
