/*
 * Gives tests a private machine profile with two drives backed by temporary host folders, builds
 * image files there by running a Python script, and opens and reads them through the image store.
 * UseDrives has to run first, because a path such as C:\A.JTI is resolved through the profile it
 * installs, while Generate and the host file helpers take the host path of the same file.
 * ScriptedCallback both steers the store, through answers set by the test, and records what the
 * store asked. Images and part stores are reference counted, so their smart pointers call Release
 * instead of delete.
 */
#pragma once
// Older-format images for tests: the generator script writes them into a fixed drive C: (and a
// removable drive R:) of the test's own profile; a scripted callback answers the store.

#include "imagestore/ImageStore.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"
#include "tests/support/TestEnv.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace legacytest {

struct Drives {
    std::string c; // host folder of C: (fixed)
    std::string r; // host folder of R: (removable)
};

inline Drives UseDrives() {
    Drives d{jttest::MakeTempDir("c"), jttest::MakeTempDir("r")};
    // The profile text embeds both folder names, so the folders must exist before this call. Only
    // R: carries a type line.
    jttest::UseMachineProfile("[machine]\nadmin = yes\n[drive C]\nfolder = " + d.c +
                              "\n[drive R]\nfolder = " + d.r + "\ntype = removable\n");
    return d;
}

// Runs the generator on a JSON image description (its keys without the path and the coder).
inline void Generate(const std::string& hostPath, const std::string& specBody) {
    std::string specFile = hostPath + ".spec.json";
    // The temporary stream is closed at the end of this statement, so the whole description is on
    // disk before the script starts.
    std::ofstream(specFile) << "{\"path\": \"" << hostPath << "\", \"codec_tool\": \""
                            << JT_LEGACY_CODEC_TOOL << "\"" << (specBody.empty() ? "" : ", ")
                            << specBody << "}";
    std::string out;
    int status = jttest::RunCommand(
        std::string("python3 ") + JT_LEGACY_IMAGE_SCRIPT + " " + specFile + " 2>&1", &out);
    // A fatal assertion returns from this helper alone; the calling test goes on. The message
    // shows the script's error output because the command merges it into the captured text.
    ASSERT_EQ(status, 0) << out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Answers every prompt with `answer` (after running onPrompt), tries the passwords in turn.
class ScriptedCallback : public MEDIA_CHANGE_CALLBACK {
public:
    bool answer = false;
    // Runs before the answer is returned, so a test can change the files on the drive while the
    // store waits for the medium.
    std::function<void(const std::string&)> onPrompt;
    std::vector<std::u16string> passwords;
    int passwordRequests = 0;
    std::vector<std::string> events;
    // Pairs are kept as (total, done), in the order VerifyProgress receives them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    bool progressAnswer = true;

    // The event is logged before the hook runs, so the hook already finds its own prompt at the
    // end of events.
    bool Prompt(const char* what, const char* path) {
        events.push_back(std::string(what) + " " + path);
        if (onPrompt)
            onPrompt(path);
        return answer;
    }
    bool PromptNewMedium(const char* p) override { return Prompt("new", p); }
    bool PromptFirstMediumForUpdate(const char* p) override { return Prompt("update", p); }
    bool PromptFirstMedium(const char* p) override { return Prompt("first", p); }
    bool PromptLastMedium(const char* p) override { return Prompt("last", p); }
    bool PromptNextMedium(const char* p) override { return Prompt("next", p); }
    bool PromptMediumWithFile(const char* p) override { return Prompt("file", p); }
    bool PromptNewNumberedMedium(const char* p, unsigned) override { return Prompt("newnum", p); }
    bool PromptNumberedMedium(const char* p, unsigned n) override {
        // The number is joined to the word without a space: medium 2 is logged as "numbered2" and
        // then the path. The temporary string lives until Prompt has returned.
        return Prompt(("numbered" + std::to_string(n)).c_str(), p);
    }
    void NoticeMediumFound(const char* p, unsigned n, unsigned count) override {
        events.push_back("found " + std::to_string(n) + "/" + std::to_string(count) + " " + p);
    }
    void NoticeMediumFull(const char*) override {}
    void NoticeMediumNotReady(const char*) override {}
    void NoticeWrongMedium(const char* p) override { events.push_back(std::string("wrong ") + p); }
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
    void VerifyBegin() override { events.push_back("verify begin"); }
    bool VerifyProgress(std::uint32_t total, std::uint32_t done) override {
        progress.emplace_back(total, done);
        return progressAnswer;
    }
    void VerifyEnd() override { events.push_back("verify end"); }
    bool RequestPassword(PasswordChecker* checker) override {
        // Counts requests, not tries: two passwords tried in one request add 1. With no match, or
        // an empty list, the request is refused.
        ++passwordRequests;
        for (const auto& p : passwords)
            if (checker->TryPassword(p.c_str()))
                return true;
        return false;
    }
    void EraseBegin() override {}
    bool EraseProgress(std::uint32_t, std::uint32_t) override { return true; }
    void EraseEnd() override {}
    void EjectBegin() override {}
    void EjectEnd() override {}
};

// unique_ptr skips its deleter for null, so a failed open needs no special case.
struct ImageRelease {
    void operator()(imagestore::ImageStore* s) const { s->Release(); }
};
struct PartStoreRelease {
    void operator()(PartStore* s) const { s->Release(); }
};
using ImagePtr = std::unique_ptr<imagestore::ImageStore, ImageRelease>;
using PartStorePtr = std::unique_ptr<PartStore, PartStoreRelease>;

inline ImagePtr OpenImage(const std::string& path, MEDIA_CHANGE_CALLBACK* callback,
                          std::uint32_t* code) {
    return ImagePtr(imagestore::ImageStore::Open(path.c_str(), callback, code));
}

// Reads the selected partition's data to its end in reads of `chunk` bytes.
inline std::vector<std::uint8_t> ReadAllData(imagestore::ImageStore* image, std::uint32_t chunk,
                                             std::uint32_t* code) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(chunk);
    // The limit ends the loop if a reader keeps returning data without reaching its end; with
    // 512-byte chunks it stops after 51,200,000 bytes.
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint32_t got = 0;
        *code = image->ReadData(buffer.data(), chunk, &got);
        if (*code != 0 || got == 0)
            break;
        // Just the bytes reported are kept, as the last read may be short. Data gathered before a
        // failure is still returned, with the failure left in *code.
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

} // namespace legacytest
