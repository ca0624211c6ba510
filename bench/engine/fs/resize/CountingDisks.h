/*
 * Wraps another disk interface and tallies transfers as they pass through. The caller hands over
 * the inner implementation, uses the wrapper in its place, calls Reset just before the work to be
 * measured and reads Counts after it. DeviceIoControl, ReadFile and WriteFile feed one shared
 * tally, while the other overrides only forward. The tally has no locking, so calls must come from
 * one thread at a time.
 */
#pragma once
// The process's disk interface with a count of the sector transfers that reach it: every call
// is passed on unchanged, and the driver's read and write calls (by drive index and by BIOS
// drive) and raw ReadFile/WriteFile on drive and volume handles are counted with their bytes.
// VWIN32 INT 13h serves only floppies here and is not counted.

#include "platform/DiskApi.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace resizebench {

// A failed transfer raises reads or writes but adds no bytes, so bytes divided by calls gives the
// mean size only when no call failed.
struct DiskCounts {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t writeBytes = 0;
};

class CountingDisks : public platform::DiskApi {
public:
    // Takes sole ownership of inner, which must not be null: the forwarding calls use it
    // unchecked.
    explicit CountingDisks(std::unique_ptr<platform::DiskApi> inner) : inner_(std::move(inner)) {}

    // The reference is to the live tally: later transfers and Reset change it, and it dies with
    // this object, so copy what must be kept.
    const DiskCounts& Counts() const { return counts_; }
    void Reset() { counts_ = {}; }

    platform::HANDLE CreateFileA(const char* name, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t disposition, std::uint32_t flags) override {
        return inner_->CreateFileA(name, access, share, disposition, flags);
    }
    bool CloseHandle(platform::HANDLE handle) override { return inner_->CloseHandle(handle); }
    // The last error lives in the inner object, so the counting here does not disturb it.
    std::uint32_t GetLastError() override { return inner_->GetLastError(); }
    void SetLastError(std::uint32_t error) override { inner_->SetLastError(error); }

    bool DeviceIoControl(platform::HANDLE handle, std::uint32_t code, void* in,
                         std::uint32_t inSize, void* out, std::uint32_t outSize,
                         std::uint32_t* returned) override {
        // Other control codes leave both flags false and pass through uncounted.
        const bool read =
            code == platform::JTVXD_CODE_READ || code == platform::JTVXD_CODE_BIOS_READ;
        const bool write =
            code == platform::JTVXD_CODE_WRITE || code == platform::JTVXD_CODE_BIOS_WRITE;
        // The record's count is read before the call: nothing promises it unchanged after.
        std::uint64_t bytes = 0;
        // A null or short record is not looked into; the call is still forwarded and counted, with
        // 0 bytes.
        if ((read || write) && in != nullptr && inSize >= sizeof(platform::JTVXD_IO)) {
            // Widened before multiplying, as 8388608 sectors of 512 bytes make 4294967296, one
            // more than 32 bits hold.
            bytes = std::uint64_t{static_cast<const platform::JTVXD_IO*>(in)->count} * 512;
        }
        const bool ok = inner_->DeviceIoControl(handle, code, in, inSize, out, outSize, returned);
        // Success is taken to mean that the whole requested count moved; *returned is not
        // consulted.
        if (read) {
            ++counts_.reads;
            counts_.readBytes += ok ? bytes : 0;
        } else if (write) {
            ++counts_.writes;
            counts_.writeBytes += ok ? bytes : 0;
        }
        return ok;
    }

    bool SetFilePointerEx(platform::HANDLE handle, std::int64_t distance, std::int64_t* newPosition,
                          std::uint32_t method) override {
        return inner_->SetFilePointerEx(handle, distance, newPosition, method);
    }
    bool ReadFile(platform::HANDLE handle, void* buffer, std::uint32_t bytes,
                  std::uint32_t* done) override {
        // A local count lets the bytes be tallied even when the caller passes a null done.
        std::uint32_t moved = 0;
        const bool ok = inner_->ReadFile(handle, buffer, bytes, &moved);
        if (done != nullptr) {
            *done = moved;
        }
        ++counts_.reads;
        // Bytes moved, not bytes asked for: a successful read of 4096 that yields 512 adds one
        // read and 512 bytes.
        counts_.readBytes += ok ? moved : 0;
        return ok;
    }
    bool WriteFile(platform::HANDLE handle, const void* buffer, std::uint32_t bytes,
                   std::uint32_t* done) override {
        std::uint32_t moved = 0;
        const bool ok = inner_->WriteFile(handle, buffer, bytes, &moved);
        if (done != nullptr) {
            *done = moved;
        }
        // Counted after the inner call, as in ReadFile, so a failed write still shows as a call.
        ++counts_.writes;
        counts_.writeBytes += ok ? moved : 0;
        return ok;
    }

    // Control requests sent by this route are not counted, whatever their code.
    platform::NTSTATUS ZwDeviceIoControlFile(platform::HANDLE handle, std::uint32_t code, void* in,
                                             std::uint32_t inSize, void* out, std::uint32_t outSize,
                                             std::uint64_t* information) override {
        return inner_->ZwDeviceIoControlFile(handle, code, in, inSize, out, outSize, information);
    }
    platform::NTSTATUS ZwOpenSymbolicLinkObject(platform::HANDLE* link, std::uint32_t access,
                                                std::u16string_view name) override {
        return inner_->ZwOpenSymbolicLinkObject(link, access, name);
    }
    platform::NTSTATUS ZwQuerySymbolicLinkObject(platform::HANDLE link, char16_t* buffer,
                                                 std::uint32_t maxBytes,
                                                 std::uint32_t* length) override {
        return inner_->ZwQuerySymbolicLinkObject(link, buffer, maxBytes, length);
    }
    platform::NTSTATUS ZwClose(platform::HANDLE handle) override { return inner_->ZwClose(handle); }
    std::uint32_t QueryDosDeviceA(const char* name, char* target, std::uint32_t max) override {
        return inner_->QueryDosDeviceA(name, target, max);
    }
    std::uint32_t GetDriveTypeA(const char* root) override { return inner_->GetDriveTypeA(root); }

private:
    std::unique_ptr<platform::DiskApi> inner_;
    DiskCounts counts_;
};

} // namespace resizebench
