#pragma once
// The streams of a container's entries: one reader, one writer and one child iterator at a
// time. Each holds a reference to its container until it detaches (when it is destroyed or
// the container closes); a detached stream answers 2.

#include <cstdint>

namespace imagestore {

class CanFile;

class CanReadStream {
public:
    CanReadStream(CanFile* container, std::uint32_t id, std::uint64_t position,
                  std::uint64_t length);
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual void* QueryInterface(const char* name);
    virtual std::uint64_t GetSize();
    virtual int Read(std::uint64_t position, void* buffer, std::uint32_t length,
                     std::uint32_t* got);
    void Detach();

protected:
    virtual ~CanReadStream();

private:
    CanFile* container_;
    std::uint32_t id_;
    std::uint64_t position_;
    std::uint64_t length_;
    std::uint32_t references_ = 1;
};

class CanWriteStream {
public:
    CanWriteStream(CanFile* container, std::uint32_t id);
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual void* QueryInterface(const char* name);
    virtual int Write(std::uint64_t position, const void* data, std::uint32_t length);
    virtual int WriteRecord(const void* data, std::uint32_t length);
    void Detach();

protected:
    virtual ~CanWriteStream();

private:
    CanFile* container_;
    std::uint32_t id_;
    std::uint64_t position_ = 0;
    std::uint64_t written_ = 0;
    std::uint32_t references_ = 1;
};

class CanEntryIterator {
public:
    CanEntryIterator(CanFile* container, std::uint32_t parent);
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual void* QueryInterface(const char* name);
    virtual int Next(char* name, int nameLength);
    void Detach();

protected:
    virtual ~CanEntryIterator();

private:
    CanFile* container_;
    std::uint32_t parent_;
    std::uint32_t next_ = 0;
    std::uint32_t references_ = 1;
};

} // namespace imagestore
