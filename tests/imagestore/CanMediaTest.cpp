// Segment files on changeable media: the prompts, notices and questions of each scenario,
// compared call by call, on a drive whose media are folders with capacities of their own.

#include "CanTestSupport.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanFormat.h"
#include "imagestore/CanStreams.h"
#include "imagestore/ImageStoreResult.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace imagestore;
namespace fs = std::filesystem;
using Log = std::vector<std::string>;

namespace {

constexpr std::uint64_t kTwoFrames = 300000; // room for two plain frames, not three
const std::string kImage = "M:\\IMG.JTI";

std::vector<std::uint8_t> Noise(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

const std::vector<std::uint8_t>& Data() {
    static const auto data = Noise(500000); // frames 0..4 with the directory
    return data;
}

int WriteImage(cantest::MediaDrive& drive, MEDIA_CHANGE_CALLBACK* cb, std::uint32_t flags = 0,
               const char16_t* password = nullptr) {
    (void)drive;
    int e = -1;
    CanFile* c = CanFileCreate(kImage.c_str(), password, 0, 0, flags, cb, &e);
    if (!c)
        return e;
    CanWriteStream* s = c->CreateEntry("DATA", 1, 1, &e);
    if (s) {
        e = s->Write(0, Data().data(), static_cast<std::uint32_t>(Data().size()));
        s->Release();
    }
    int closed = c->Close();
    c->Release();
    return e ? e : closed;
}

int ReadImage(MEDIA_CHANGE_CALLBACK* cb) {
    int e = -1;
    CanFile* c = CanFileOpenReadOnly(kImage.c_str(), cb, &e);
    if (!c)
        return e;
    CanReadStream* r = c->OpenEntry("DATA", &e);
    if (r) {
        std::vector<std::uint8_t> back(Data().size());
        std::uint32_t got = 0;
        e = r->Read(0, back.data(), static_cast<std::uint32_t>(back.size()), &got);
        if (!e && back != Data())
            e = -2;
        r->Release();
    }
    c->Release();
    return e;
}

// Inserts the next medium whenever a new one is asked for, the first one for the update.
void AnswerWithNextMedium(cantest::RecordingCallback& cb, cantest::MediaDrive& drive) {
    cb.answer = [&drive](const std::string& name, const std::string&) {
        if (name == "PromptNewNumberedMedium" || name == "PromptNewMedium")
            drive.Insert(drive.Current() + 1);
        else if (name == "PromptFirstMediumForUpdate")
            drive.Insert(1);
        return true;
    };
}

class CanMedia : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 4; ++n)
            drive.AddMedium(n, kTwoFrames);
        drive.Insert(1);
    }
    cantest::MediaDrive drive;
    cantest::RecordingCallback cb;
};

TEST_F(CanMedia, WritingSpansNumberedMediaAndReadingAsksForThem) {
    AnswerWithNextMedium(cb, drive);
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    EXPECT_EQ(cb.MediaCalls(), (Log{
                                   "PromptNewNumberedMedium M:\\IMG.002 2",
                                   "PromptNewNumberedMedium M:\\IMG.003 3",
                                   "PromptFirstMediumForUpdate M:\\IMG.JTI",
                               }));
    EXPECT_TRUE(fs::exists(drive.HostFolder(2) + "/IMG.002"));
    EXPECT_TRUE(fs::exists(drive.HostFolder(3) + "/IMG.003"));

    // Reading: the first medium is in. The table in the record was written before the record
    // itself moved on to the third medium, so frame 2 is first looked for there; opening that
    // segment corrects the table. A wrong medium brings a notice before the prompt is repeated.
    cb.log.clear();
    int asked = 0;
    cb.answer = [&](const std::string& name, const std::string& path) {
        if (name == "PromptNumberedMedium") {
            bool third = path.find(".003") != std::string::npos;
            drive.Insert(third ? (asked++ == 0 ? 1 : 3) : 2);
        }
        return true;
    };
    EXPECT_EQ(ReadImage(&cb), 0);
    EXPECT_EQ(cb.MediaCalls(), (Log{
                                   "PromptNumberedMedium M:\\IMG.003 3",
                                   "NoticeWrongMedium M:\\IMG.003",
                                   "PromptNumberedMedium M:\\IMG.003 3",
                                   "PromptNumberedMedium M:\\IMG.002 2",
                                   "PromptNumberedMedium M:\\IMG.003 3",
                               }));

    // Opening with the last medium in the drive finds the directory through the last frame.
    drive.Insert(3);
    cb.log.clear();
    cb.answer = [&](const std::string& name, const std::string& path) {
        if (name == "PromptFirstMedium" || name == "PromptNumberedMedium")
            drive.Insert(path.find(".002") != std::string::npos   ? 2
                         : path.find(".003") != std::string::npos ? 3
                                                                  : 1);
        return true;
    };
    EXPECT_EQ(ReadImage(&cb), 0);
    EXPECT_FALSE(cb.MediaCalls().empty());
}

// With a password and no compression each frame is scrambled as it is written. A frame that
// did not fit on the full medium goes to the next one scrambled once, not twice.
TEST_F(CanMedia, AFrameMovedToTheNextMediumIsScrambledOnce) {
    AnswerWithNextMedium(cb, drive);
    ASSERT_EQ(WriteImage(drive, &cb, CAN_PAYLOAD_CRC, u"Clave"), 0);
    ASSERT_TRUE(fs::exists(drive.HostFolder(2) + "/IMG.002"));
    drive.Insert(1);
    cb.log.clear();
    cb.password = u"Clave";
    cb.answer = [&](const std::string& name, const std::string& path) {
        if (name.rfind("Prompt", 0) == 0)
            drive.Insert(path.find(".002") != std::string::npos   ? 2
                         : path.find(".003") != std::string::npos ? 3
                                                                  : 1);
        return true;
    };
    EXPECT_EQ(ReadImage(&cb), 0);
    EXPECT_NE(std::find(cb.log.begin(), cb.log.end(), "RequestPassword"), cb.log.end());
}

// A reader holds no media interface of its own: before it asks for another medium it takes the
// drive's and ejects the one in the drive through it.
TEST_F(CanMedia, ReadingEjectsAWriteOnceMediumBeforeEachPrompt) {
    AnswerWithNextMedium(cb, drive);
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    cantest::FakeWriteOnceMedia media;
    media.log = &cb.log;
    drive.capabilities = 0x04 | 0x100;
    drive.writeOnce = &media;
    drive.Insert(1);
    cb.log.clear();
    cb.answer = [&](const std::string& name, const std::string& path) {
        if (name == "PromptNumberedMedium")
            drive.Insert(path.find(".002") != std::string::npos ? 2 : 3);
        return true;
    };
    EXPECT_EQ(ReadImage(&cb), 0);
    std::size_t prompts = 0;
    for (std::size_t i = 0; i < cb.log.size(); ++i) {
        if (cb.log[i].rfind("PromptNumberedMedium", 0) != 0)
            continue;
        ++prompts;
        ASSERT_GE(i, 3u);
        EXPECT_EQ(cb.log[i - 3], "EjectBegin");
        EXPECT_EQ(cb.log[i - 2], "cdt Eject");
        EXPECT_EQ(cb.log[i - 1], "EjectEnd");
    }
    EXPECT_GE(prompts, 2u);
    EXPECT_EQ(media.references, 0);
}

TEST_F(CanMedia, ReplacingIsAskedOnceAndErasingOffered) {
    // Medium 1 holds an older file of the image's name, medium 2 one of the next segment's
    // name and a file of someone else's, which the user keeps.
    std::ofstream(drive.HostFolder(1) + "/IMG.JTI") << "older";
    std::ofstream(drive.HostFolder(2) + "/IMG.002") << "older";
    std::ofstream(drive.HostFolder(3) + "/NOTES.TXT") << "keep me";
    cb.answer = [&](const std::string& name, const std::string& path) {
        if (name == "AskEraseMedium")
            return false;
        if (name == "PromptNewNumberedMedium")
            drive.Insert(drive.Current() + 1);
        if (name == "PromptFirstMediumForUpdate")
            drive.Insert(1);
        (void)path;
        return true;
    };
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    EXPECT_EQ(cb.MediaCalls(), (Log{
                                   "AskReplaceImage M:\\IMG.JTI",
                                   "PromptNewNumberedMedium M:\\IMG.002 2",
                                   "PromptNewNumberedMedium M:\\IMG.003 3",
                                   "AskEraseMedium M:\\IMG.003",
                                   "PromptFirstMediumForUpdate M:\\IMG.JTI",
                               }));
    EXPECT_TRUE(fs::exists(drive.HostFolder(3) + "/NOTES.TXT"));
    EXPECT_GT(fs::file_size(drive.HostFolder(2) + "/IMG.002"), 5u);
    drive.Insert(1);
    cb.log.clear();
    cb.answer = [&](const std::string&, const std::string& path) {
        drive.Insert(path.find(".002") != std::string::npos ? 2 : 3);
        return true;
    };
    // Each prompt names a medium that holds its file, so this ends.
    EXPECT_EQ(ReadImage(&cb), 0);
}

TEST_F(CanMedia, ErasingAMediumWhenAgreed) {
    fs::create_directories(drive.HostFolder(1) + "/OLD/DEEP");
    std::ofstream(drive.HostFolder(1) + "/OLD/DEEP/F.TXT") << "x";
    std::ofstream(drive.HostFolder(1) + "/A.TXT") << "x";
    drive.AddMedium(5, 10'000'000);
    fs::create_directories(drive.HostFolder(5) + "/OLD");
    std::ofstream(drive.HostFolder(5) + "/A.TXT") << "x";
    drive.Insert(5);
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    EXPECT_EQ(cb.MediaCalls(), (Log{"AskEraseMedium M:\\IMG.JTI"}));
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(drive.HostFolder(5)))
        left.push_back(f.path().filename().string());
    EXPECT_EQ(left, Log{"IMG.JTI"});
}

TEST_F(CanMedia, WithoutACallback) {
    EXPECT_EQ(WriteImage(drive, nullptr), ERR_IMAGE_DISK_FULL);
    AnswerWithNextMedium(cb, drive);
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    drive.Insert(1);
    EXPECT_EQ(ReadImage(nullptr), ERR_USER_CANCEL); // the second segment is on another medium
    drive.AddMedium(9, kTwoFrames);
    drive.Insert(9);
    EXPECT_EQ(ReadImage(nullptr), ERR_IMAGE_FILE_CANNOT_OPEN);
    // Without a directory copy in frame 0, open needs the last medium and cannot ask for it.
    for (int n = 1; n <= 4; ++n)
        drive.AddMedium(n, kTwoFrames);
    drive.Insert(1);
    ASSERT_EQ(WriteImage(drive, &cb, CAN_NO_RESERVED), 0);
    drive.Insert(1);
    EXPECT_EQ(ReadImage(nullptr), ERR_IMAGE_NOT_FOUND);
}

TEST_F(CanMedia, RefusedPromptsCancel) {
    cb.answer = [](const std::string&, const std::string&) { return false; };
    EXPECT_EQ(WriteImage(drive, &cb), ERR_USER_CANCEL);
    EXPECT_EQ(cb.MediaCalls(), Log{"PromptNewNumberedMedium M:\\IMG.002 2"});
}

// Agreeing to every prompt while the drive stays empty ends in an error, not an endless loop.
TEST_F(CanMedia, PromptsForAMediumThatNeverServesEnd) {
    drive.Insert(9);
    EXPECT_EQ(WriteImage(drive, &cb), ERR_IMAGE_WRITE);
    Log calls = cb.MediaCalls();
    EXPECT_GE(calls.size(), std::size_t(kMaxMediumPrompts));
    EXPECT_LE(calls.size(), 2u * kMaxMediumPrompts);
}

// Agreeing to every prompt for the second medium while the first stays in ends in an error when
// reading too.
TEST_F(CanMedia, ReadingPromptsForAMediumThatNeverServesEnd) {
    cantest::RecordingCallback writer;
    AnswerWithNextMedium(writer, drive);
    ASSERT_EQ(WriteImage(drive, &writer), 0);
    drive.Insert(1);
    EXPECT_NE(ReadImage(&cb), 0);
    EXPECT_GE(cb.MediaCalls().size(), std::size_t(kMaxMediumPrompts));
    EXPECT_LE(cb.MediaCalls().size(), 4u * kMaxMediumPrompts);
}

// A full medium brings notices from the second attempt on.
TEST_F(CanMedia, FullMediumNoticesFromTheSecondPass) {
    int prompts = 0;
    cb.answer = [&](const std::string& name, const std::string&) {
        if (name == "PromptNewNumberedMedium" && ++prompts == 2)
            drive.Insert(2);
        if (name == "PromptFirstMediumForUpdate")
            drive.Insert(1);
        if (name == "PromptNewNumberedMedium" && prompts >= 3)
            drive.Insert(drive.Current() + 1);
        return true;
    };
    ASSERT_EQ(WriteImage(drive, &cb), 0);
    Log calls = cb.MediaCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "PromptNewNumberedMedium M:\\IMG.002 2");
    EXPECT_EQ(calls[1], "NoticeMediumInUse M:\\IMG.002");
    EXPECT_EQ(calls[2], "PromptNewNumberedMedium M:\\IMG.002 2");
}

struct CdtCase {
    const char* name;
    std::uint32_t flags;
    bool finalizeOk, verifyOk;
    int result;
    Log tail;
};

class CanWriteOnce : public CanMedia, public ::testing::WithParamInterface<CdtCase> {};

TEST_P(CanWriteOnce, FinishingTheMedium) {
    const CdtCase& c = GetParam();
    cantest::FakeWriteOnceMedia media;
    media.log = &cb.log;
    media.finalizeOk = c.finalizeOk;
    media.verifyOk = c.verifyOk;
    drive.AddMedium(5, 10'000'000);
    drive.Insert(5);
    drive.capabilities = 0x04 | 0x100;
    drive.writeOnce = &media;
    EXPECT_EQ(WriteImage(drive, &cb, c.flags), c.result);
    Log expected{"MediumCheckBegin", "cdt CheckMedium", "MediumCheckEnd"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(cb.log, expected);
    EXPECT_EQ(media.references, 0);
}

const CdtCase kCdtCases[] = {
    {"eject", 0, true, true, 0, {"FinalizeBegin", "cdt Finalize eject", "FinalizeEnd"}},
    {"keep", CAN_KEEP_MEDIUM, true, true, 0, {"FinalizeBegin", "cdt Finalize keep", "FinalizeEnd"}},
    {"verify",
     CAN_VERIFY,
     true,
     true,
     0,
     {"FinalizeBegin", "cdt Finalize keep", "FinalizeEnd", "VerifyBegin", "cdt Verify", "VerifyEnd",
      "EjectBegin", "cdt Eject", "EjectEnd"}},
    {"finalize_fails",
     0,
     false,
     true,
     ERR_IMAGE_WRITE,
     {"FinalizeBegin", "cdt Finalize eject", "FinalizeEnd"}},
    {"verify_fails",
     CAN_VERIFY | CAN_KEEP_MEDIUM,
     true,
     false,
     ERR_IMAGE_READ,
     {"FinalizeBegin", "cdt Finalize keep", "FinalizeEnd", "VerifyBegin", "cdt Verify",
      "VerifyEnd"}},
};

INSTANTIATE_TEST_SUITE_P(All, CanWriteOnce, ::testing::ValuesIn(kCdtCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
