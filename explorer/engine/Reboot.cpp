// Reboot.cpp --- the reboot journal's summary and the restart of the machine in the explorer's
// engine build.

#include "explorer/engine/Reboot.h"

#include "engine/Engine.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"
#include "engine/support/MessageTable.h"
#include "platform/SessionServices.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Builds a readable summary of the reboot journal and restarts the machine. GetSummaryText walks
// the linked entries and lets a Summary object turn each recorded change into a line of message
// text. RebootNow fetches its message, marks the reboot manager and stops the engine before it
// hands over to jtReboot, which closes the debug output and asks the platform for the restart. The
// rebooting mark in RebootMgr is shared by both and is cleared again only when the restart does
// not start.
enum : std::uint32_t {
    kMsgCreated = 305,
    kMsgDeletedLetter = 307,
    kMsgDeleted = 308,
    kMsgHiddenLetter = 331,
    kMsgHidden = 332,
    kMsgMovedLetter = 341,
    kMsgMoved = 342,
    kMsgRestartByHand = 480,
    kMsgUnhidden = 593,
    kMsgUnsafeLetter = 594,
    kMsgUnsafe = 595,
    kMsgSegment = 596,
};

constexpr std::size_t kSummarySize = 2048;
constexpr std::uint32_t kSwitchNrb = 0x00010000;
// The journal holds one entry per partition changed in a run; this bounds a damaged list.
constexpr std::size_t kMaxEntries = 4096;

class Summary {
public:
    // Converts the numbers once, since one entry can produce several lines. The disk is counted
    // from 0 in the entry and from 1 in the text, so disk 0 reads as 1. Only letter_[0] is
    // written; letter_[1] stays zero and ends the string.
    explicit Summary(const REBOOT_ENTRY& e) {
        ULongToText(disk_, static_cast<unsigned long>(e.disk) + 1);
        ULongToText(start_, e.start);
        ULongToText(firstStart_, e.firstStart);
        const unsigned letter = e.driveLetter;
        hasLetter_ = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
        letter_[0] = static_cast<char>(letter);
    }

    // The message with the letter first when the entry has one, else the one without it.
    void Add(std::string& out, std::uint32_t withLetter, std::uint32_t without) const {
        const char* text = nullptr;
        // A withLetter of 0 means the message has no variant with a letter, so the other one is
        // used even for an entry that has a letter. The argument order differs between the two,
        // and the message texts must match it.
        if (hasLetter_ && withLetter != 0)
            text = g_MessageTable->GetFormattedString(withLetter, letter_, disk_, start_);
        else
            text = g_MessageTable->GetFormattedString(without, disk_, start_);
        Append(out, text);
    }
    void AddMove(std::string& out) const {
        const char* text =
            hasLetter_ ? g_MessageTable->GetFormattedString(kMsgMovedLetter, letter_, disk_,
                                                            firstStart_, start_)
                       : g_MessageTable->GetFormattedString(kMsgMoved, disk_, firstStart_, start_);
        Append(out, text);
    }

private:
    static void Append(std::string& out, const char* text) {
        if (text == nullptr)
            return;
        const std::string line = std::string(text) + "\n";
        // A line that does not fit is dropped whole, never cut. With 2000 characters present, a
        // line of 47 including its newline is added and one of 48 is not; a shorter line later on
        // may still get in.
        if (out.size() + line.size() < kSummarySize)
            out += line;
    }

    char disk_[24] = {};
    char start_[24] = {};
    char firstStart_[24] = {};
    char letter_[2] = {};
    bool hasLetter_ = false;
};

bool NrbGiven() {
    return g_EngineSwitches != nullptr && g_EngineSwitches->IsSet(kSwitchNrb);
}

} // namespace

std::string REBOOT_MANAGER::GetSummaryText() const {
    std::string out;
    if (g_MessageTable == nullptr)
        return out;
    std::size_t n = 0;
    for (const REBOOT_ENTRY* e = first_.get(); e != nullptr && n < kMaxEntries;
         e = e->next.get(), ++n) {
        const Summary s(*e);
        // The kinds are independent flags, so one entry can give several lines, in the order of
        // these tests.
        if (e->kinds & REBOOT_UNSAFE)
            s.Add(out, kMsgUnsafeLetter, kMsgUnsafe);
        if (e->kinds & REBOOT_CREATED)
            s.Add(out, 0, kMsgCreated);
        if (e->kinds & REBOOT_MOVED)
            s.AddMove(out);
        if (e->kinds & REBOOT_HIDDEN)
            s.Add(out, kMsgHiddenLetter, kMsgHidden);
        if (e->kinds & REBOOT_UNHIDDEN)
            s.Add(out, 0, kMsgUnhidden);
        if (e->kinds & REBOOT_DELETED)
            s.Add(out, kMsgDeletedLetter, kMsgDeleted);
        if (e->kinds & REBOOT_SEGMENT)
            s.Add(out, 0, kMsgSegment);
    }
    return out;
}

bool jtReboot(const char* text) {
    DbgPrint("\njtReboot ...\n");
    if (RebootMgr != nullptr)
        RebootMgr->SetRebooting(true);
    if (DbgMgr != nullptr)
        DbgMgr->Uninit();
    const platform::RestartResult result = platform::RestartMachine();
    // The mark was set ahead of the request so that it already holds while the restart begins; a
    // refused restart must take it back.
    if (result != platform::RestartResult::Started && RebootMgr != nullptr)
        RebootMgr->SetRebooting(false);
    std::fputs(text != nullptr ? text : "", stdout);
    // Flushed at once, because after a started restart the loop below never returns and the buffer
    // would not be written by a normal exit.
    std::fflush(stdout);
    if (result != platform::RestartResult::Started) {
        // The host was not restarted: say why instead of waiting for a restart that never comes.
        std::fputs(platform::RestartNotDoneText(result).c_str(), stdout);
        std::fflush(stdout);
        return false;
    }
    // Keeps the caller from running on while the host goes down.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

std::uint32_t RebootNow() {
    // Tested before anything is changed, so under this switch the engine keeps running and no mark
    // is set.
    if (NrbGiven())
        return 0;
    // Copied into a string before the engine stops, so the text no longer depends on the message
    // table's storage.
    const std::string text =
        g_MessageTable != nullptr ? g_MessageTable->GetString(kMsgRestartByHand) : std::string();
    // jtReboot sets the mark too, but only after the engine has stopped; setting it here covers
    // the stop itself.
    if (RebootMgr != nullptr)
        RebootMgr->SetRebooting(true);
    enStopEngine();
    jtReboot(text.c_str());
    return 0;
}
