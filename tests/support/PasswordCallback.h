/*
 * Answers each question of the media callback interface at once, so that opening an image never
 * waits for a user.
 */
#pragma once
// For test programs and fuzz targets that open images: answers the password prompt with one
// password, refuses every other prompt and goes on through every progress report.

#include "imagestore/MediaChangeCallback.h"

#include <cstdint>
#include <string>
#include <utility>

namespace jttest {

// Apart from the password it keeps no state, so its answers do not depend on the order of the
// calls.
class PasswordCallback final : public MEDIA_CHANGE_CALLBACK {
public:
    explicit PasswordCallback(std::u16string password) : password_(std::move(password)) {}
    // Returning false tells the caller that no medium was supplied. The other medium prompts
    // answer the same way.
    bool PromptNewMedium(const char*) override { return false; }
    bool PromptFirstMediumForUpdate(const char*) override { return false; }
    bool PromptFirstMedium(const char*) override { return false; }
    bool PromptLastMedium(const char*) override { return false; }
    bool PromptNextMedium(const char*) override { return false; }
    bool PromptMediumWithFile(const char*) override { return false; }
    bool PromptNewNumberedMedium(const char*, std::uint32_t) override { return false; }
    bool PromptNumberedMedium(const char*, std::uint32_t) override { return false; }
    void NoticeMediumFound(const char*, std::uint32_t, std::uint32_t) override {}
    void NoticeMediumFull(const char*) override {}
    void NoticeMediumNotReady(const char*) override {}
    void NoticeWrongMedium(const char*) override {}
    void NoticeReserved(const char*) override {}
    void NoticeMediumInUse(const char*) override {}
    // With false here and in AskReplaceImage, the callback never agrees to the loss of existing
    // data.
    bool AskEraseMedium(const char*) override { return false; }
    bool AskReplaceImage(const char*) override { return false; }
    void DiscardBegin() override {}
    void DiscardEnd() override {}
    void MediumCheckBegin() override {}
    void MediumCheckEnd() override {}
    void FinalizeBegin() override {}
    // The counts are ignored in all three progress methods; false would be the answer that asks to
    // stop.
    bool FinalizeProgress(std::uint32_t, std::uint32_t) override { return true; }
    void FinalizeEnd() override {}
    void VerifyBegin() override {}
    bool VerifyProgress(std::uint32_t, std::uint32_t) override { return true; }
    void VerifyEnd() override {}
    // Passes the checker's verdict on unchanged. A repeated request gets the same password again,
    // so a wrong one stays wrong. The checker must not be null.
    bool RequestPassword(PasswordChecker* checker) override {
        return checker->TryPassword(password_.c_str());
    }
    void EraseBegin() override {}
    bool EraseProgress(std::uint32_t, std::uint32_t) override { return true; }
    void EraseEnd() override {}
    void EjectBegin() override {}
    void EjectEnd() override {}

private:
    // Held by value, so the pointer given to the checker does not depend on the creator's string.
    std::u16string password_;
};

} // namespace jttest
