/*
 * Helpers shared by the console commands, from reading arguments and getting copy buffers to
 * showing progress and closing statistics. XFER_PROGRESS starts its clock when constructed; Update
 * draws a line whose length it keeps in shown_, and Clear uses that length to wipe it. The
 * destructor wipes what is left and hands out the elapsed milliseconds, the unit PrintStatistics
 * takes. ParseSwitches and AllocTransferBuffer signal failure with 0.
 */
#include "mountsh/CommandSupport.h"

#include "engine/support/ConsoleFileLib.h"
#include "mountsh/Interpreter.h"

#include <cstring>
#include <new>
#include <thread>

namespace mountsh {

// The results in count and switches are written on success only, though positional may already be
// partly filled when 0 is returned. Its entries point into argv, and it needs room for maximum of
// them.
int ParseSwitches(int argc, char** argv, char** positional, int maximum, int* count,
                  std::uint32_t allowed, std::uint32_t* switches) {
    int n = 0;
    std::uint32_t mask = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' || a[0] == '/') {
            // A switch is exactly one character after the dash or slash, so "-ab" is refused, and
            // so is a path that starts with a slash.
            if (std::strlen(a) != 2)
                return 0;
            char c = a[1];
            std::uint32_t bit = 0;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                bit = SwitchBit(c);
            } else {
                switch (c) {
                case '0':
                    bit = kSwitch0;
                    break;
                case '2':
                    bit = kSwitch2;
                    break;
                case '3':
                    bit = kSwitch3;
                    break;
                case '4':
                    bit = kSwitch4;
                    break;
                case '7':
                    bit = kSwitch7;
                    break;
                case '8':
                    bit = kSwitch8;
                    break;
                default:
                    return 0;
                }
            }
            if (!(allowed & bit))
                return 0;
            mask |= bit;
        } else {
            if (n >= maximum)
                return 0;
            positional[n++] = argv[i];
        }
    }
    *count = n;
    *switches = mask;
    return 1;
}

int InvalidSyntax() {
    Out("ERROR: Invalid syntax.\n");
    return -1;
}

std::uint32_t AllocTransferBuffer(std::uint32_t limit, std::uint64_t size, TransferBuffer* out,
                                  bool second) {
    std::uint32_t s = (limit >= 1 && limit <= 0x3FFFF) ? limit : 0x40000;
    // Halves the buffer while half of it would still hold more than the whole transfer: a size of
    // 20000 brings 0x40000 down to 32768. A size of 0 skips this.
    if (size != 0)
        while (size < s / 2 && s > 4096)
            s /= 2;
    for (;;) {
        out->first.reset(new (std::nothrow) std::uint8_t[s]);
        if (second)
            out->second.reset(new (std::nothrow) std::uint8_t[s]);
        // Both buffers must have the same size, so if either is refused both are dropped and half
        // the size is tried.
        if (out->first && (!second || out->second)) {
            out->size = s;
            return s;
        }
        out->first.reset();
        out->second.reset();
        if (s <= 4096)
            return 0;
        s /= 2;
    }
}

// Without delay the threshold is the largest 64-bit value, which no position can exceed.
// lastRedraw_ is copied from start_, so start_ must be declared before it in the class.
XFER_PROGRESS::XFER_PROGRESS(std::uint64_t total, std::uint64_t* elapsed, bool delay)
    : total_(total), threshold_(delay ? 50000000ULL : ~std::uint64_t{0}),
      start_(osGetMilliseconds()), lastRedraw_(start_), elapsed_(elapsed) {}

XFER_PROGRESS::~XFER_PROGRESS() {
    Clear();
    if (elapsed_) {
        std::uint64_t ms = osGetMilliseconds() - start_;
        *elapsed_ = ms ? ms : 1;
    }
}

void XFER_PROGRESS::Clear() {
    if (shown_ == 0)
        return;
    // Two carriage returns enclose as many spaces as characters shown, leaving the cursor at the
    // start of the line.
    std::string blank(shown_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    Out(blank.c_str());
    shown_ = 0;
}

void XFER_PROGRESS::Update(std::uint64_t position) {
    std::uint64_t now = osGetMilliseconds();
    // Redraws at most about every two seconds, and not while the position stands still.
    if (position == last_ || now - lastRedraw_ < 2001)
        return;
    lastRedraw_ = now;
    Clear();
    last_ = position;
    if (position > threshold_) {
        Out("delay");
        shown_ = 5;
        // Pauses for up to five seconds, or until osPollBreak answers true. The pause counts
        // towards the elapsed time.
        while (osGetMilliseconds() - now < 5000 && !osPollBreak())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Clear();
        threshold_ += 50000000ULL;
    }
    std::string text = "byte " + FormatThousands(position) + " of " + FormatThousands(total_);
    Out(text.c_str());
    shown_ = text.size();
}

std::string FormatThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    int n = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (n && n % 3 == 0)
            out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++n;
    }
    return out;
}

std::string FormatDecimal(std::uint64_t value, int decimals) {
    std::string digits = std::to_string(value);
    if (decimals <= 0)
        return digits;
    std::size_t d = static_cast<std::size_t>(decimals);
    // Zeros in front ensure a digit before the point: 42 with 3 decimals becomes "0042", then
    // "0.042".
    if (digits.size() <= d)
        digits.insert(0, d + 1 - digits.size(), '0');
    digits.insert(digits.size() - d, 1, '.');
    return digits;
}

void PrintStatistics(std::uint64_t bytes, const char* text, std::uint64_t milliseconds) {
    if (milliseconds == 0)
        milliseconds = 1;
    // Multiplying before dividing keeps the precision of short runs: 5,000,000 bytes in 2500 ms
    // print as 2.500 seconds and 2,000,000 bytes/sec.
    std::string line = FormatThousands(bytes) + text + FormatDecimal(milliseconds, 3) +
                       " seconds, " + FormatThousands(bytes * 1000 / milliseconds) +
                       " bytes/sec.\n";
    Out(line.c_str());
}

} // namespace mountsh
