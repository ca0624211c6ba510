#pragma once
// A whole file held in memory: read in when it opens, written out once when it closes. The
// debug and script logs live in one so that writing them never touches the disk.

#include "engine/files/FileBase.h"

class JTCACHE_FILE : public FILE_BASE {
public:
    explicit JTCACHE_FILE(std::uint32_t bufferSize) : bufferSize_(bufferSize) {}

    std::uint32_t Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                       const char* stream) override;
    std::uint32_t Open() override;
    std::uint32_t Close(std::uint32_t closeFlags, std::uint8_t** outBuffer) override;
    std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    std::uint32_t Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) override;
    std::uint32_t Tell(std::uint64_t* position) override;
    std::uint32_t Size(std::uint64_t* size) override;
    std::uint32_t SetSize(std::uint32_t low, std::uint32_t high) override;
    std::uint32_t GetAttributes(std::uint32_t* attributes) override;
    std::uint32_t SetAttributes(std::uint32_t attributes) override;

    std::uint32_t DataLength() const { return length_; }

private:
    std::uint32_t WriteBack();

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t length_ = 0;
    std::uint32_t bufferSize_;
    std::string stream_;
    bool hasStream_ = false;
};
