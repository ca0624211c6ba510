#pragma once
// A PC emulated in software (qemu-system-i386 with its own BIOS, no accelerator) that boots a
// disk image, for the tests of our boot code. The test talks to it through its machine
// protocol socket: it reads the text screen and presses keys. A system file tells the test how
// it fared through the debug-exit port, whose value becomes the emulator's exit status.

#include <chrono>
#include <string>
#include <vector>

namespace boottest {

enum class BootFrom {
    HardDisk, // BIOS drive 80h
    Floppy,   // BIOS drive 0
};

class PcEmulator {
public:
    // Starts the emulator on the raw image. It runs the machine only once the test is connected,
    // so no screen output is missed. Throws std::runtime_error when the emulator is missing or
    // does not come up.
    PcEmulator(const std::string& image, BootFrom from, const std::string& workDir);
    ~PcEmulator();
    PcEmulator(const PcEmulator&) = delete;
    PcEmulator& operator=(const PcEmulator&) = delete;

    // The value the guest wrote to the debug-exit port; -1 when the emulator ended another way,
    // when `giveUp` (if not empty) stands on more than `shown` rows of the screen, or after
    // `guard` (a hang, not a slow run). The emulator is stopped then.
    int WaitForReport(std::chrono::seconds guard, const std::string& giveUp = {}, int shown = 0);

    // The 25 rows of the text screen, trailing blanks removed.
    std::vector<std::string> Screen();
    // Waits until `text` stands on `times` rows of the screen; false once the emulator has ended
    // or `guard` has passed.
    bool WaitForText(const std::string& text, int times, std::chrono::seconds guard);
    // Presses and releases a key by its name in the emulator's key codes ("ret", "spc", "a").
    void PressKey(const std::string& key);

    // What the emulator wrote on its error output, and the last screen, for failure messages.
    std::string Describe();

private:
    std::string Command(const std::string& json);
    bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline);
    bool Ended(int* status);
    void Stop();

    std::string dir_;
    std::string log_;
    int pid_ = -1;
    int socket_ = -1;
    int status_ = -1; // exit status once ended
    std::vector<std::string> lastScreen_;
    bool ended_ = false;
    std::string pending_; // bytes read past the last line
};

// Occurrences of `text` on the rows.
int RowsWith(const std::vector<std::string>& rows, const std::string& text);

} // namespace boottest
