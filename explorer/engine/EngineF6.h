#pragma once
// The explorer's way to engine start and stop: it creates the engine globals from the built-in
// resource file, declares the switches the explorer accepts, starts the engine only when asked
// (hidden-partition access), applies an outside party's reserved-region marker on the first
// disk, and frees everything at the end.

#include <cstdint>
#include <string>

struct DI;

class JTEngine {
public:
    virtual ~JTEngine() = default;
    virtual std::uint32_t Init(unsigned /*kind*/, std::uint32_t /*mode*/) { return 0; }
    virtual std::uint32_t ParseCommandLine(int /*count*/, const char* const* /*texts*/,
                                           std::string* /*message*/) {
        return 0;
    }
    virtual std::uint32_t Start(int /*count*/, char** /*texts*/) { return 0; }
    virtual std::uint32_t Stop() { return 0; }
    virtual bool IsCommandFileGiven() { return false; }
    virtual bool IsNoUserInteraction() { return false; }
    // "" when there is nothing to say.
    virtual std::string GetRebootSummary() { return {}; }
    virtual bool IsRebootRequired() { return false; }
    virtual bool CanReboot() { return false; }
    virtual std::uint32_t RebootIfAllowed() { return 0; }
};

// The switches the explorer accepts, in the order Init declares them.
inline constexpr std::uint32_t kExplorerSwitches[] = {
    0x00000002, 0x00000004, 0x20000001, 0x00000010, 0x00000040, 0x10004000,
    0x00000100, 0x00000200, 0x00000400, 0x00001000, 0x10002000, 0x00008000,
    0x00010000, 0x10000001, 0x00020000, 0x00080000, 0x01000000, 0x21000000};

class EngineF6 : public JTEngine {
public:
    EngineF6() = default;
    // Frees the engine globals, whether or not Init succeeded.
    ~EngineF6() override;
    EngineF6(const EngineF6&) = delete;
    EngineF6& operator=(const EngineF6&) = delete;

    // Once: the engine globals, then the explorer's switches; later calls give the first result.
    std::uint32_t Init(unsigned kind, std::uint32_t mode) override;
    // Once per run, after a good Init: 0, 4 for a bad command line or 12 when help was asked for
    // (the message then holds the text to show). ERR and LOG name the explorer's logs.
    std::uint32_t ParseCommandLine(int count, const char* const* texts,
                                   std::string* message) override;
    // Nothing without a good Init (its result is returned). 88 when there is no disk; 70, 73 and
    // 74 count as success.
    std::uint32_t Start(int count, char** texts) override;
    std::uint32_t Stop() override;
    bool IsCommandFileGiven() override;
    bool IsNoUserInteraction() override;
    std::string GetRebootSummary() override;
    bool IsRebootRequired() override;
    bool CanReboot() override { return true; }
    // The product setting ShutDown, when not 0, is returned instead of restarting.
    std::uint32_t RebootIfAllowed() override;

    bool Initialised() const { return initialised_; }

private:
    std::uint32_t initResult_ = 0;
    bool initialised_ = false;
    bool parsed_ = false;
    std::uint32_t parseResult_ = 0;
};

// Applies the "DellVirtual" marker of the first disk's sector 0: a non-zero start and count
// become the engine's reserved region. The read's result, or that of getting the disk list.
std::uint32_t ApplyReservedRegionMarker();
// Stores the region and rebuilds the first disk's free-space entries.
std::uint32_t SetReservedRegion(std::uint32_t start, std::uint32_t count);
// The disks of the engine's disk list; a failure to get it is shown and counts as none.
std::uint32_t CountDisks();
