/*
 * Filters formatted messages by level and writes them to a debug log and an optional script log.
 * Init sets the level, opens the logs and only then turns output on; until then, and again after
 * Uninit, the printing and tracing calls return at once. Print goes through VPrint to Output,
 * which splits long text and picks the logs, while PrintError writes to the debug log directly.
 * Enter and Exit must come in pairs, because they share a depth counter, the log's indentation and
 * a table of start times.
 */
#include "engine/services/DebugManager.h"

#include "engine/services/LogManager.h"
#include "engine/services/ServiceSeams.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Processor.h"

#include <cstdio>
#include <cstring>
#include <string>

DEBUG_MANAGER* DbgMgr = nullptr;

namespace {

// Bits of the system-version word.
constexpr std::uint32_t kOsNt4 = 0x20000;
constexpr std::uint32_t kOsNtFamily = 0x10000 | 0x20000 | 0x40000;

} // namespace

namespace {

bool g_outputOn = false;

constexpr std::size_t kLinePiece = 119;
// The longest text written whole. A cut piece is one character shorter, so that with its newline
// it also comes to 120.
constexpr std::size_t kLineMax = 120;
constexpr std::uint32_t kMaxDepth = 100;

// Formats in two passes, first to measure and then to write. The first pass uses up its argument
// list, hence the copy. A format that cannot be measured gives an empty text.
std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

const char* BaseName(const char* file) {
    if (file == nullptr)
        return "";
    const char* slash = std::strrchr(file, '\\');
    const char* unixSlash = std::strrchr(file, '/');
    // The later of the two separators wins, so a path that mixes them, such as src\a/b.cpp, still
    // gives b.cpp.
    if (unixSlash != nullptr && (slash == nullptr || unixSlash > slash))
        slash = unixSlash;
    return slash ? slash + 1 : file;
}

// Seconds at 2-second resolution, as the stamps of the trace were kept.
std::uint32_t TraceTime() {
    return static_cast<std::uint32_t>(platform::CurrentClock().Now()) & ~1u;
}

} // namespace

bool DbgOutputOn() {
    return g_outputOn;
}

// DbgPrint's text: level 4, written only when the level is above 4.
static void LogDbgPrint(const char* format, va_list args) {
    if (g_outputOn && DbgMgr != nullptr && DbgMgr->Level() > 4)
        DbgMgr->VPrint(4, format, args);
}

DEBUG_MANAGER::DEBUG_MANAGER() {
    SetDbgPrintLog(&LogDbgPrint);
}

// Output goes off and the hook is taken out before the log members are destroyed, so a DbgPrint
// during their destruction no longer reaches this object.
DEBUG_MANAGER::~DEBUG_MANAGER() {
    g_outputOn = false;
    SetDbgPrintLog(nullptr);
}

void DEBUG_MANAGER::SetDebugLog(std::unique_ptr<LOG_MANAGER> log) {
    debugLog_ = std::move(log);
}

// Returns the first error of opening a log, and output then stays off. The level is 2 unless
// SW_LVL is given. SW_NDBG skips opening the debug log, which also keeps one installed through
// SetDebugLog.
std::uint32_t DEBUG_MANAGER::Init() {
    level_ = 2;
    if (seam::SwitchIsSet(seam::SW_LVL)) {
        std::uint32_t n = 0;
        seam::SwitchGetNumber(seam::SW_LVL, &n);
        level_ = n;
    }
    if (!seam::SwitchIsSet(seam::SW_NDBG)) {
        std::uint32_t rc = OpenDebugLog();
        if (rc != 0)
            return rc;
    }
    std::uint32_t rc = OpenScriptLog();
    if (rc != 0)
        return rc;
    // Has to come before the banner, since Print drops everything while output is off. It is also
    // set without a debug log, so that the script log still gets its messages.
    g_outputOn = true;
    if (!debugLog_)
        return 0;

    debugLog_->SetIndentStep(1);
    // The family the disk layer reports names the edition.
    const std::uint32_t os = seam::OsFlagWord();
    // The kOsNt4 bit is tested first because kOsNtFamily contains it: 0x20000 gives Windows NT,
    // 0x40000 gives Windows 2000. At a level below 2 this line is dropped, while the direct Printf
    // calls below ignore the level.
    Print(2, "Belantis disk engine debug log -- %s engine edition.\n",
          (os & kOsNt4)        ? "Windows NT"
          : (os & kOsNtFamily) ? "Windows 2000"
                               : "Windows 9x");
    // In mode 1 the debug log was opened for appending, so the date, processor and system file
    // details are not written again.
    if (seam::EngineMode() == 1)
        return 0;
    platform::LocalTime t = platform::LocalNow();
    debugLog_->Printf("Date Generated: %02d/%02d/%02d %02d:%02d:%02d\r\n\r\n", t.month, t.day,
                      t.year, t.hour, t.minute, t.second);
    platform::ProcessorInfo cpu = platform::Processor();
    if (cpu.hasCpuid) {
        if (cpu.hasBrand)
            debugLog_->Printf("CPU: \"%s\"\n", cpu.brand.c_str());
        debugLog_->Printf("CPU Vendor: \"%s\"\n", cpu.vendor.c_str());
        debugLog_->Printf("CPU Signature: %08x    CPU Features %08x\n", cpu.signature,
                          cpu.features);
    }
    debugLog_->PrependSystemFiles();
    return 0;
}

std::uint32_t DEBUG_MANAGER::OpenDebugLog() {
    std::string path;
    if (seam::SwitchGetString(seam::SW_DBG, &path) != 0 || path.empty()) {
        std::string folder = seam::WorkingFolder();
        // A working folder on drive A: means no debug log, which counts as success. The return
        // comes before the reset below, so a log that is already installed stays.
        if (!folder.empty() && (folder[0] == 'A' || folder[0] == 'a') && folder.size() > 1 &&
            folder[1] == ':')
            return 0;
        // The name is appended as it stands, so the folder has to end in a separator.
        path = folder + "JT_DEBUG.TXT";
    }
    // The NT family prepends only BOOT.INI.
    const std::uint32_t prepend = (seam::OsFlagWord() & kOsNtFamily)
                                      ? LOG_BOOT_INI
                                      : LOG_BOOT_INI | LOG_CONFIG_SYS | LOG_AUTOEXEC_BAT;
    std::uint32_t flags = prepend | (seam::EngineMode() == 1 ? LOG_APPEND : LOG_CREATE);
    // The former log goes before the new one is opened, and the new one becomes the member only
    // once open. After a failure debugLog_ is therefore null.
    debugLog_.reset();
    auto log = std::make_unique<LOG_MANAGER>();
    std::uint32_t rc = log->Open(path.c_str(), flags);
    if (rc != 0)
        return rc;
    debugLog_ = std::move(log);
    return 0;
}

// Without SW_LOG or SW_CMD there is no script log, and that is success. SW_CMD alone leads to the
// default name in the working folder.
std::uint32_t DEBUG_MANAGER::OpenScriptLog() {
    if (!seam::SwitchIsSet(seam::SW_LOG) && !seam::SwitchIsSet(seam::SW_CMD))
        return 0;
    std::string path;
    if (seam::SwitchGetString(seam::SW_LOG, &path) != 0 || path.empty())
        path = seam::WorkingFolder() + "SCRLOG.TXT";
    const bool ntBoot = seam::EngineMode() == 1;
    scriptLog_.reset();
    auto log = std::make_unique<LOG_MANAGER>();
    std::uint32_t rc = log->Open(path.c_str(), ntBoot ? LOG_CREATE | LOG_APPEND : LOG_CREATE);
    if (rc != 0)
        return rc;
    log->SetIndentStep(4);
    if (ntBoot) {
        log->Write("\n\n***** BEGIN DEBUG - NT BOOT *****\n");
    } else {
        log->Write("Belantis Log Results.\n");
        platform::LocalTime t = platform::LocalNow();
        log->Printf("Date Generated: %02d/%02d/%02d %02d:%02d:%02d\r\n\r\n", t.month, t.day, t.year,
                    t.hour, t.minute, t.second);
    }
    scriptLog_ = std::move(log);
    return 0;
}

// The message must precede turning output off, and the hook must run while the log is still open.
// A repeated call finds output off and both pointers null.
void DEBUG_MANAGER::Uninit() {
    Print(5, "DbgMgr->Uninit\n");
    g_outputOn = false;
    if (debugLog_) {
        if (beforeClose_)
            beforeClose_(debugLog_->Path().c_str());
        debugLog_->Close();
        debugLog_.reset();
    }
    if (scriptLog_) {
        scriptLog_->Close();
        scriptLog_.reset();
    }
}

std::uint32_t DEBUG_MANAGER::SetLevel(std::uint32_t level) {
    std::uint32_t old = level_;
    level_ = level;
    return old;
}

// Text goes to the debug log at each level that passed the filter; only level 3 goes to the script
// log too.
void DEBUG_MANAGER::Output(std::uint32_t level, const char* text) {
    // A write that itself logs (a failing file call) must not come back into the log.
    if (writing_)
        return;
    writing_ = true;
    const std::size_t length = std::strlen(text);
    std::size_t at = 0;
    auto emit = [&](const std::string& piece) {
        if (debugLog_)
            debugLog_->Write(piece.c_str());
        if (level == 3 && scriptLog_)
            scriptLog_->Write(piece.c_str());
    };
    // A text of 300 characters goes out as 119, 119 and 62. One of exactly 120 is not cut.
    while (length - at > kLineMax) {
        emit(std::string(text + at, kLinePiece) + "\n");
        at += kLinePiece;
    }
    emit(std::string(text + at, length - at));
    writing_ = false;
}

void DEBUG_MANAGER::VPrint(std::uint32_t level, const char* format, va_list args) {
    // A higher level means more detail: a level 4 message needs level_ to be 4 or more.
    if (!g_outputOn || level_ < level || format == nullptr)
        return;
    std::string text = Format(format, args);
    Output(level, text.c_str());
}

void DEBUG_MANAGER::Print(std::uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint(level, format, args);
    va_end(args);
}

// Bypasses Output, so the text is neither split nor sent to the script log. It is cut to what fits
// the buffer: 2045 characters after the two marks.
void DEBUG_MANAGER::PrintError(std::uint32_t level, const char* format, ...) {
    if (!g_outputOn || level_ < level || format == nullptr || !debugLog_ || writing_)
        return;
    char buffer[2048] = "!!";
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + 2, sizeof buffer - 2, format, args);
    va_end(args);
    // Makes Output and PrintError ignore messages raised by the write itself.
    writing_ = true;
    debugLog_->Write(buffer);
    writing_ = false;
}

void DEBUG_MANAGER::Enter(const char* name, std::uint32_t id, const char* file, std::uint32_t line,
                          bool timed) {
    if (!g_outputOn)
        return;
    if (name == nullptr)
        name = "";
    if (traceOptions_ & TRACE_SOURCE) {
        if (id != 0)
            Print(4, "Entering %s(...)  ID:%d  File:%s  Line:%d\n", name, static_cast<int>(id),
                  BaseName(file), static_cast<int>(line));
        else
            Print(4, "Entering %s(...)  File:%s  Line:%d\n", name, BaseName(file),
                  static_cast<int>(line));
    } else if (id != 0) {
        Print(4, "Entering %s(...) ID:%d\n", name, static_cast<int>(id));
    } else {
        Print(4, "Entering %s(...)\n", name);
    }
    Print(4, "{\n");
    // Zero marks an entry without timing. The slot is the depth before the increment, the one Exit
    // reads after its decrement. The cap of 100 keeps the index within the 101 slots.
    startTimes_[depth_] = (timed && (traceOptions_ & TRACE_TIMING)) ? TraceTime() : 0;
    if (debugLog_)
        debugLog_->Indent();
    if (depth_ < kMaxDepth)
        ++depth_;
}

// Depth and indentation are undone even when exit lines are switched off, since Enter changed them
// regardless. Unindenting first puts the closing brace level with the opening one.
void DEBUG_MANAGER::Exit(const char* name, std::uint32_t result) {
    if (!g_outputOn)
        return;
    if (depth_ > 0)
        --depth_;
    if (debugLog_)
        debugLog_->Unindent();
    if (!(traceOptions_ & TRACE_EXIT_LINES))
        return;
    std::string line;
    char part[64];
    if (name != nullptr) {
        Print(4, "}\n");
        line = "Exiting ";
        line += name;
        line += "... ";
    } else {
        line = "}\n";
    }
    std::snprintf(part, sizeof part, " Return value: %u ", result);
    line += part;
    if (startTimes_[depth_] != 0 && (traceOptions_ & TRACE_TIMING)) {
        // A clock set back in the meantime gives 0 and not a negative time. 126 seconds print as
        // 2:06.
        long elapsed = static_cast<long>(TraceTime()) - static_cast<long>(startTimes_[depth_]);
        if (elapsed < 0)
            elapsed = 0;
        std::snprintf(part, sizeof part, " Time = %ld:%02ld", elapsed / 60, elapsed % 60);
        line += part;
    }
    line += "\n";
    // The line is passed as an argument, so a percent sign in the name is not taken as a format.
    Print(4, "%s", line.c_str());
}
