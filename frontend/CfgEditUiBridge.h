#pragma once
// The front end's bridge from the engine to the user: message boxes and Spanish code texts.

#include "engine/services/UiBridge.h"

#include <string>

class TfrmUserMsg;

class CFGEDIT_UIBRIDGE : public UIBRIDGE {
public:
    CFGEDIT_UIBRIDGE() = default;
    ~CFGEDIT_UIBRIDGE() override;

    std::uint32_t UserMessageBox(const char* text, std::uint32_t flags, const char* caption,
                                 std::uint32_t parameter) override;
    void CloseUserMessage() override;
    std::uint32_t ShowEngineMessage(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                                    std::uint32_t p1, std::uint32_t p2) override;
    const char* GetProductName() override { return ""; }

    std::string GetErrorText(std::uint32_t code) const;
    // The modeless message form now shown, or null.
    static TfrmUserMsg* ModelessMessage();

    static constexpr std::uint32_t kCodeTableSize = 4001;
};
