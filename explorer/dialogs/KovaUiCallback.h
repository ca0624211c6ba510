#pragma once
// The explorer's answers to the image store: media prompts as Spanish message boxes, the verify
// and index progress in progress dialogs, and the password asked with the password prompt and
// remembered on the node served.

#include "explorer/imageaccess/ImageAccessInterfaces.h"

#include <cstdint>
#include <string>

// The node a callback serves (an image node, or a partition node whose data are involved), as
// the callback sees it.
class KovaCallbackNode {
public:
    // Shown in the verify dialog.
    virtual std::string Path() const = 0;
    // The password remembered on this node, empty at first.
    virtual std::string& Password() = 0;
    // A partition node's image node; null for an image node.
    virtual KovaCallbackNode* ImageNode() = 0;

protected:
    ~KovaCallbackNode() = default;
};

// A typed password as the image store checks it: at most 64 characters, bytes above 127 as
// '?', one UTF-16 character per byte.
std::u16string KovaPasswordText(const std::string& text);

class KOVA_UI_CALLBACK final : public IMGACCESS_UI_CALLBACK {
public:
    explicit KOVA_UI_CALLBACK(KovaCallbackNode* node = nullptr) : node_(node) {}
    virtual ~KOVA_UI_CALLBACK() = default;

    bool PromptNewMedium(const char* path) override;
    bool PromptFirstMediumForUpdate(const char* path) override;
    bool PromptFirstMedium(const char* path) override;
    bool PromptLastMedium(const char* path) override;
    bool PromptNextMedium(const char* path) override;
    bool PromptMediumWithFile(const char* path) override;
    bool PromptNewNumberedMedium(const char* path, std::uint32_t medium) override;
    bool PromptNumberedMedium(const char* path, std::uint32_t medium) override;
    void NoticeMediumFound(const char*, std::uint32_t, std::uint32_t) override {}
    void NoticeMediumFull(const char*) override {}
    void NoticeMediumNotReady(const char*) override {}
    void NoticeWrongMedium(const char* path) override;
    void NoticeReserved(const char*) override {}
    void NoticeMediumInUse(const char*) override {}
    bool AskEraseMedium(const char*) override { return false; }
    bool AskReplaceImage(const char*) override { return false; }
    void DiscardBegin() override {}
    void DiscardEnd() override {}
    void MediumCheckBegin() override {}
    void MediumCheckEnd() override {}
    void FinalizeBegin() override {}
    bool FinalizeProgress(std::uint32_t, std::uint32_t) override { return true; }
    void FinalizeEnd() override {}
    void VerifyBegin() override;
    bool VerifyProgress(std::uint32_t total, std::uint32_t done) override;
    void VerifyEnd() override;
    bool RequestPassword(PasswordChecker* checker) override;
    void EraseBegin() override {}
    bool EraseProgress(std::uint32_t, std::uint32_t) override { return false; }
    void EraseEnd() override {}
    void EjectBegin() override {}
    void EjectEnd() override {}
    std::uint32_t AskReadErrorAction(std::uint32_t, const char*) override { return 4; }
    bool IndexProgress(std::uint32_t first, std::uint32_t target, std::uint32_t current) override;
    bool IndexDone() override;

    // The password prompt (after the "Contraseña no válida" box when k > 0); the text typed, at
    // most size - 1 bytes, goes into the buffer and is remembered on the node. False on Cancel.
    bool AskPassword(char* buffer, std::uint32_t size, std::uint32_t k);

private:
    KovaCallbackNode* node_;
};
