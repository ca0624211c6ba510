#pragma once
// What a caller of the image store implements so that the store can ask for media, a password
// and answers, and report progress. The order of the operations is part of the interface.
// The store only borrows the object; a null callback refuses every prompt and skips every
// notice and progress report.

#include <cstdint>

// How often one operation asks for a medium in a row before it gives up: a caller that agrees
// to every prompt while no medium ever serves must not keep the store waiting for ever.
inline constexpr int kMaxMediumPrompts = 100;

// Handed to RequestPassword; valid only during that call.
class PasswordChecker {
public:
    // True when the password unlocks the image.
    virtual bool TryPassword(const char16_t* password) = 0;

protected:
    ~PasswordChecker() = default;
};

class MEDIA_CHANGE_CALLBACK {
public:
    virtual bool PromptNewMedium(const char* path) = 0;
    virtual bool PromptFirstMediumForUpdate(const char* path) = 0;
    virtual bool PromptFirstMedium(const char* path) = 0;
    virtual bool PromptLastMedium(const char* path) = 0;
    virtual bool PromptNextMedium(const char* path) = 0;
    virtual bool PromptMediumWithFile(const char* path) = 0;
    virtual bool PromptNewNumberedMedium(const char* path, std::uint32_t medium) = 0;
    virtual bool PromptNumberedMedium(const char* path, std::uint32_t medium) = 0;
    virtual void NoticeMediumFound(const char* path, std::uint32_t medium,
                                   std::uint32_t mediumCount) = 0;
    virtual void NoticeMediumFull(const char* path) = 0;
    virtual void NoticeMediumNotReady(const char* path) = 0;
    virtual void NoticeWrongMedium(const char* path) = 0;
    // Kept free between the notices; the store never calls it.
    virtual void NoticeReserved(const char* path) = 0;
    virtual void NoticeMediumInUse(const char* path) = 0;
    virtual bool AskEraseMedium(const char* path) = 0;
    virtual bool AskReplaceImage(const char* path) = 0;
    virtual void DiscardBegin() = 0;
    virtual void DiscardEnd() = 0;
    virtual void MediumCheckBegin() = 0;
    virtual void MediumCheckEnd() = 0;
    virtual void FinalizeBegin() = 0;
    virtual bool FinalizeProgress(std::uint32_t total, std::uint32_t done) = 0;
    virtual void FinalizeEnd() = 0;
    virtual void VerifyBegin() = 0;
    virtual bool VerifyProgress(std::uint32_t total, std::uint32_t done) = 0;
    virtual void VerifyEnd() = 0;
    virtual bool RequestPassword(PasswordChecker* checker) = 0;
    virtual void EraseBegin() = 0;
    virtual bool EraseProgress(std::uint32_t total, std::uint32_t done) = 0;
    virtual void EraseEnd() = 0;
    virtual void EjectBegin() = 0;
    virtual void EjectEnd() = 0;

protected:
    ~MEDIA_CHANGE_CALLBACK() = default;
};
