#pragma once
// Interfaces that a file-system extender may offer for a path or an open file and that the
// container uses when they are there: "CDTMEDIA" (write-once media), "PREREAD" (read-ahead)
// and "MCCLIENT" (only its presence counts). No delivered extender offers them.

#include <cstdint>

inline constexpr const char* kCdtMediaInterface = "CDTMEDIA";
inline constexpr const char* kPreReadInterface = "PREREAD";
inline constexpr const char* kMcClientInterface = "MCCLIENT";

// Progress of a long medium operation; false asks it to stop.
using CDTPROGRESS = bool (*)(void* context, std::uint32_t value1, std::uint32_t value2);

class CDTMEDIA {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual bool CheckMedium() = 0;
    virtual bool Finalize(bool eject, CDTPROGRESS progress, void* context) = 0;
    virtual bool Verify(CDTPROGRESS progress, void* context) = 0;
    virtual bool Erase(CDTPROGRESS progress, void* context) = 0;
    virtual void Eject() = 0;

protected:
    ~CDTMEDIA() = default;
};

class PREREAD {
public:
    virtual void ReadAhead(std::uint64_t position, std::uint32_t length, std::uint32_t flags) = 0;

protected:
    ~PREREAD() = default;
};

// Only asked for to learn whether segment 0 lies on such a client; released at once.
class MCCLIENT {
public:
    virtual void Release() = 0;

protected:
    ~MCCLIENT() = default;
};
