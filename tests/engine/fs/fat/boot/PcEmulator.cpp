/*
 * Boots a disk image in a child emulator process and lets a test watch its text screen, press keys
 * and collect the value the guest reports on exit. The constructor starts the process and connects
 * to its monitor socket; after that Screen and PressKey send their requests through Command, which
 * reads answers with ReadLine. Ended reaps the process and keeps its status for WaitForReport and
 * Describe. The last screen read is kept too, so that a failure can still be described once the
 * emulator has gone.
 */
#include "tests/engine/fs/fat/boot/PcEmulator.h"

#include "tests/fixtures/Tool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace boottest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEmulator = "qemu-system-i386";
// The emulator runs under timeout(1), so that it cannot outlive a test that dies: no boot here
// comes near this many seconds.
constexpr const char* kLifetime = "300";
// The guard while the emulator comes up; it is a hang guard, not a time limit.
constexpr std::chrono::seconds kStartGuard{60};
// The colour text screen: 25 rows of 80 character and attribute pairs.
constexpr unsigned kTextScreen = 0xB8000;
constexpr unsigned kRows = 25;
constexpr unsigned kColumns = 80;

// Escapes only quotes and backslashes, so the text must hold no control characters.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A file that cannot be opened reads as empty, so a missing log or dump does not throw.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

// Counts rows, not occurrences: a text twice in one row counts once, and one wrapped over two rows
// is not found.
int RowsWith(const std::vector<std::string>& rows, const std::string& text) {
    int n = 0;
    for (const std::string& row : rows) {
        n += row.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// When this throws, the destructor does not run, so failures after the spawn call Stop themselves
// to end the child.
PcEmulator::PcEmulator(const std::string& image, BootFrom from, const std::string& workDir)
    : dir_(workDir), log_(workDir + "/emulator.log") {
    const std::string emulator = jtfix::FindTool(kEmulator);
    const std::string timeout = jtfix::FindTool("timeout");
    if (emulator.empty() || timeout.empty()) {
        throw std::runtime_error(std::string(kEmulator) +
                                 " or timeout is missing; scripts/setup.sh installs them");
    }
    const std::string monitor = dir_ + "/monitor";
    sockaddr_un address{};
    // The socket path needs room for its terminating zero, and a comma in the image name would end
    // the file option in the -drive argument.
    if (monitor.size() >= sizeof(address.sun_path) || image.find(',') != std::string::npos) {
        throw std::runtime_error("unsuitable path for the emulator: " + monitor + " " + image);
    }
    // With -k 5, timeout sends SIGKILL if the emulator still runs five seconds after the first
    // signal.
    std::vector<std::string> argv = {timeout, "-k", "5", kLifetime, emulator};
    auto add = [&argv](std::initializer_list<std::string> more) { argv.insert(argv.end(), more); };
    // A plain PC without accelerator, devices or windows: only the BIOS, a VGA adapter for the
    // text screen and the port that ends the emulator with the guest's report.
    add({"-accel", "tcg", "-machine", "pc", "-m", "16", "-nodefaults", "-no-reboot"});
    add({"-display", "none", "-vga", "std"});
    add({"-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"});
    // The test writes into the image while the machine waits for a key.
    const bool floppy = from == BootFrom::Floppy;
    add({"-drive", "file=" + image +
                       ",format=raw,index=0,file.locking=off,if=" + (floppy ? "floppy" : "ide")});
    add({"-boot", floppy ? "a" : "c"});
    // With wait=on the emulator holds back until the monitor is connected, so the boot cannot run
    // ahead of the test.
    add({"-qmp", "unix:" + monitor + ",server=on,wait=on"});
    // These pointers lead into the strings of `argv`, which must not change until the spawn; the
    // list has to end with a null.
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Has to follow the opening of the log as descriptor 1: errors then go to the same file, which
    // Describe shows.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The error number is the return value; errno is not used for it.
    const int spawned = posix_spawn(&pid, timeout.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(emulator + ": " + std::strerror(spawned));
    }
    pid_ = pid;

    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, monitor.c_str(), monitor.size() + 1);
    const auto deadline = Clock::now() + kStartGuard;
    // Connecting fails until the emulator has made its socket, so each round tries again with a
    // new one.
    for (;;) {
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            Stop();
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        }
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        close(socket_);
        socket_ = -1;
        int status = 0;
        // A process that has already ended fails at once instead of using up the guard. With
        // socket_ at -1, Describe gets no screen here and shows the log.
        if (Ended(&status) || Clock::now() > deadline) {
            const std::string why = Describe();
            Stop();
            throw std::runtime_error("the emulator did not come up: " + why);
        }
        Pause();
    }
    std::string greeting;
    // The monitor greets first and takes other commands only after qmp_capabilities.
    if (!ReadLine(&greeting, deadline) || Command("{\"execute\":\"qmp_capabilities\"}").empty()) {
        const std::string why = Describe();
        Stop();
        throw std::runtime_error("the emulator's monitor did not answer: " + why);
    }
}

PcEmulator::~PcEmulator() {
    Stop();
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Does not block. A child can be reaped only once, so its status is kept for later calls; death by
// a signal is kept as -1.
bool PcEmulator::Ended(int* status) {
    if (!ended_ && pid_ > 0) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
    }
    *status = status_;
    return ended_;
}

// Does nothing if the process was never started or has already ended, so a repeated call is
// harmless and a status already collected stays.
void PcEmulator::Stop() {
    if (ended_ || pid_ <= 0) {
        return;
    }
    // timeout(1) passes the signal on to the emulator and then ends itself.
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStartGuard;
    int status = 0;
    while (!Ended(&status)) {
        if (Clock::now() > deadline) {
            // After SIGKILL the blocking wait reaps the child, so no zombie is left.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            ended_ = true;
            break;
        }
        Pause();
    }
    // A stopped emulator made no report, whatever status the signal left.
    status_ = -1;
}

// Bytes received past the line end stay in pending_ for the next call, as one recv may bring
// several lines or part of one.
bool PcEmulator::ReadLine(std::string* line, Clock::time_point deadline) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        // Worked out anew each round, so data trickling in cannot stretch the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        // Zero means that the emulator has closed the connection.
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// The answer to one command; events that come first are passed over. Empty once the
// emulator has gone; an error answer throws.
std::string PcEmulator::Command(const std::string& json) {
    if (socket_ < 0) {
        return {};
    }
    const std::string text = json + "\n";
    // Without MSG_NOSIGNAL, sending to an emulator that has gone would raise SIGPIPE and kill the
    // test process.
    if (send(socket_, text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size())) {
        return {};
    }
    const auto deadline = Clock::now() + kStartGuard;
    std::string line;
    while (ReadLine(&line, deadline)) {
        if (line.rfind("{\"return\"", 0) == 0) {
            return line;
        }
        if (line.rfind("{\"error\"", 0) == 0) {
            throw std::runtime_error("the emulator refused " + json + ": " + line);
        }
    }
    return {};
}

// Gives the guest's value, or -1 on a timeout or once more than `shown` rows hold `giveUp`. A
// caller passes 1 when a message from before a key press may still be on the screen.
int PcEmulator::WaitForReport(std::chrono::seconds guard, const std::string& giveUp, int shown) {
    const auto deadline = Clock::now() + guard;
    auto look = Clock::now();
    int status = 0;
    while (!Ended(&status)) {
        if (Clock::now() > deadline) {
            // Read before Stop, while the monitor still answers, so that Describe has this last
            // screen.
            Screen();
            Stop();
            return -1;
        }
        if (!giveUp.empty() && Clock::now() >= look) {
            if (RowsWith(Screen(), giveUp) > shown) {
                Stop();
                return -1;
            }
            // The exit is checked every 20 ms but the screen only every 250 ms, as each look has
            // the emulator write a file.
            look = Clock::now() + std::chrono::milliseconds(250);
        }
        Pause();
    }
    // The debug-exit device ends the emulator with (value << 1) | 1.
    return status > 0 && (status & 1) != 0 ? status >> 1 : -1;
}

std::vector<std::string> PcEmulator::Screen() {
    const std::string dump = dir_ + "/screen";
    // Removes the previous dump, so that old contents cannot pass for the new screen.
    unlink(dump.c_str());
    const std::string answer =
        Command("{\"execute\":\"pmemsave\",\"arguments\":{\"val\":" + std::to_string(kTextScreen) +
                ",\"size\":" + std::to_string(kRows * kColumns * 2) +
                ",\"filename\":" + JsonString(dump) + "}}");
    // lastScreen_ keeps the earlier rows when the emulator no longer answers.
    if (answer.empty()) {
        return {};
    }
    const std::string cells = ReadWhole(dump);
    std::vector<std::string>& rows = lastScreen_;
    rows.clear();
    // Each row takes 160 bytes, 4000 in all; a shorter dump gives only its complete rows.
    for (unsigned r = 0; r < kRows && (r + 1) * kColumns * 2 <= cells.size(); ++r) {
        std::string row;
        for (unsigned c = 0; c < kColumns; ++c) {
            // Skips the attribute bytes: row 1, column 2 is at (80 + 2) * 2 = 164.
            const char ch = cells[(r * kColumns + c) * 2];
            row += ch == '\0' ? ' ' : ch;
        }
        // In a blank row the search gives npos, which plus 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// False when the time is up or the emulator ends first. `times` counts rows on one screen, not
// appearances over time.
bool PcEmulator::WaitForText(const std::string& text, int times, std::chrono::seconds guard) {
    const auto deadline = Clock::now() + guard;
    int status = 0;
    while (!Ended(&status) && Clock::now() < deadline) {
        if (RowsWith(Screen(), text) >= times) {
            return true;
        }
        Pause();
    }
    return false;
}

// `key` is a QMP key name such as "ret" or "spc"; one the emulator refuses makes Command throw.
void PcEmulator::PressKey(const std::string& key) {
    Command("{\"execute\":\"send-key\",\"arguments\":{\"keys\":[{\"type\":\"qcode\",\"data\":" +
            JsonString(key) + "}]}}");
}

std::string PcEmulator::Describe() {
    std::string text = "emulator output:\n" + ReadWhole(log_);
    int status = 0;
    if (Ended(&status)) {
        text += "\nended with status " + std::to_string(status);
    } else {
        // Refreshes lastScreen_ while the emulator runs; after its end the rows last read are
        // shown.
        Screen();
    }
    text += "\nlast screen:\n";
    for (const std::string& row : lastScreen_) {
        if (!row.empty()) {
            text += row + "\n";
        }
    }
    return text;
}

} // namespace boottest
