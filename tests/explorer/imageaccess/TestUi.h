/*
 * Stands in for the user when an image is opened or read, so tests run without dialogs. A test
 * sets the answers first, passes the object to the open, and afterwards looks at what was
 * recorded. The password and the index-file question can come up during the open itself, so their
 * answers must be set before it. Questions about media and replacing images are answered with
 * false, and notices do nothing.
 */
#pragma once
// The explorer's image-store callback as tests script it: a password to give, answers to the
// index-file question and to index progress, and a record of the progress reports.

#include "explorer/imageaccess/ImageAccessInterfaces.h"

#include <string>
#include <vector>

namespace iatest {

class TestUi final : public IMGACCESS_UI_CALLBACK {
public:
    std::u16string password;
    bool cancelPassword = false;
    // By default a bad index file is passed over and the open continues; kIndexAbort makes the
    // open fail instead.
    std::uint32_t indexAnswer = kIndexIgnore;
    bool cancelProgress = false;
    struct Report {
        std::uint32_t first, target, current;
    };
    // Grows with every progress call and is never emptied here, so a test clears it before
    // checking a later read.
    std::vector<Report> reports;
    int done = 0;
    int asked = 0;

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
    bool AskEraseMedium(const char*) override { return false; }
    bool AskReplaceImage(const char*) override { return false; }
    void DiscardBegin() override {}
    void DiscardEnd() override {}
    void MediumCheckBegin() override {}
    void MediumCheckEnd() override {}
    void FinalizeBegin() override {}
    bool FinalizeProgress(std::uint32_t, std::uint32_t) override { return true; }
    void FinalizeEnd() override {}
    void VerifyBegin() override {}
    bool VerifyProgress(std::uint32_t, std::uint32_t) override { return true; }
    void VerifyEnd() override {}
    // Makes one attempt and returns its result. A wrong password is not tried again from here.
    bool RequestPassword(PasswordChecker* checker) override {
        if (cancelPassword)
            return false;
        return checker->TryPassword(password.c_str());
    }
    void EraseBegin() override {}
    bool EraseProgress(std::uint32_t, std::uint32_t) override { return false; }
    void EraseEnd() override {}
    void EjectBegin() override {}
    void EjectEnd() override {}
    // The count lets a test show that the question never came up, as with a good index file.
    std::uint32_t AskReadErrorAction(std::uint32_t, const char*) override {
        ++asked;
        return indexAnswer;
    }
    // The report is stored before the answer is given, so a cancelled build still leaves at least
    // one entry.
    bool IndexProgress(std::uint32_t first, std::uint32_t target, std::uint32_t current) override {
        reports.push_back({first, target, current});
        return !cancelProgress;
    }
    bool IndexDone() override {
        ++done;
        return true;
    }
};

} // namespace iatest
