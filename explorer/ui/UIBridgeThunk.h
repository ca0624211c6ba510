#pragma once
// The explorer's bridge from the engine to its message interface: engine messages become
// "Error #n" dialogs whatever their severity (none for code 7 or under the switch NMD), the
// engine's message boxes become dialogs of the interface, fix questions stay silent, and the
// product questions are answered from the product settings.

#include "engine/services/UiBridge.h"

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kSwitchNMD = 0x30000001;

class UIBridgeThunk : public UIBRIDGE {
public:
    // Puts itself into the engine's bridge pointer; the destructor clears it.
    UIBridgeThunk();
    ~UIBridgeThunk() override;

    std::uint32_t UserMessageBox(const char* text, std::uint32_t flags, const char* caption,
                                 std::uint32_t reserved) override;
    void CloseUserMessage() override;
    std::uint32_t ShowEngineMessage(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                                    std::uint32_t p1, std::uint32_t p2) override;
    std::uint32_t AskFix(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                         std::uint32_t p1, std::uint32_t p2, const std::uint32_t* choices,
                         std::uint32_t choiceCount, std::uint32_t* value) override;
    const char* GetProductName() override;
    const char* GetProductShortName() override;
    const char* GetVersion() override;

private:
    // Read at the first question and kept.
    std::string productName_, productShortName_, version_;
};

// The icon code, buttons and default button a message-box flag word asks of the interface, and
// the interface's answer in the engine's terms.
struct BridgeDialog {
    std::uint32_t icon = 0;
    std::uint32_t buttons = 0;
    std::uint32_t defaultButton = 0;
    bool modeless = false;
};
BridgeDialog DialogFromFlags(std::uint32_t flags);
std::uint32_t EngineAnswer(std::uint32_t interfaceAnswer);
