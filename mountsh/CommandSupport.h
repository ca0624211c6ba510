#pragma once
// What the disk and file commands share: the switch parser, transfer buffers, the progress
// line, number formatting and the statistics line.

#include "engine/support/FileSysExtender.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mountsh {

struct HandleCloser {
    void operator()(FILEHANDLE* h) const {
        if (h)
            h->Release();
    }
};
using Handle = std::unique_ptr<FILEHANDLE, HandleCloser>;

struct IteratorCloser {
    void operator()(FILEITERATOR* i) const {
        if (i)
            i->Release();
    }
};
using Iterator = std::unique_ptr<FILEITERATOR, IteratorCloser>;

// Digit switches.
enum : std::uint32_t {
    kSwitch0 = 0x04000000,
    kSwitch2 = 0x10000000,
    kSwitch3 = 0x20000000,
    kSwitch4 = 0x40000000,
    kSwitch7 = 0x08000000,
    kSwitch8 = 0x80000000,
};
constexpr std::uint32_t SwitchBit(char letter) {
    return 1u << ((letter >= 'a' ? letter - 'a' + 'A' : letter) - 'A');
}

// 1 when every switch is allowed and the positionals fit; else 0.
int ParseSwitches(int argc, char** argv, char** positional, int maximum, int* count,
                  std::uint32_t allowed, std::uint32_t* switches);
// Prints "ERROR: Invalid syntax.\n".
int InvalidSyntax();

struct TransferBuffer {
    std::unique_ptr<std::uint8_t[]> first;
    std::unique_ptr<std::uint8_t[]> second;
    std::uint32_t size = 0;
};
// Sizes a buffer (and a second one) for a transfer: 256 KiB down to 4 KiB, or the limit.
std::uint32_t AllocTransferBuffer(std::uint32_t limit, std::uint64_t size, TransferBuffer* out,
                                  bool second);

class XFER_PROGRESS {
public:
    XFER_PROGRESS(std::uint64_t total, std::uint64_t* elapsed, bool delay);
    ~XFER_PROGRESS();
    XFER_PROGRESS(const XFER_PROGRESS&) = delete;
    XFER_PROGRESS& operator=(const XFER_PROGRESS&) = delete;
    void Update(std::uint64_t position);

private:
    void Clear();
    std::uint64_t total_;
    std::uint64_t last_ = ~std::uint64_t{0};
    std::uint64_t threshold_;
    std::uint64_t start_;
    std::uint64_t lastRedraw_;
    std::uint64_t* elapsed_;
    std::size_t shown_ = 0;
};

std::string FormatThousands(std::uint64_t value);
std::string FormatDecimal(std::uint64_t value, int decimals);
// "<bytes><text><seconds> seconds, <rate> bytes/sec.\n"
void PrintStatistics(std::uint64_t bytes, const char* text, std::uint64_t milliseconds);

// Mount counter and the mount of one image (the volume name goes to *name when given).
unsigned MountCount();
int MountImage(const char* path, std::string* name = nullptr);

} // namespace mountsh
