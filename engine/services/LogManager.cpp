/*
 * Collects log text, turns bare line feeds into CR LF and passes the result to the engine's file
 * layer. A LOG_MANAGER is opened with create or append, filled through Write, which Printf and
 * PrependSystemFiles also use, and ended with Close, which asks for the write to disk. The flags
 * gathered in flags_ steer the open mode, the system files to copy and whether Close writes at
 * all. enAppendErrorLog stands apart: it opens, appends to and closes its own file on each call.
 */
#include "engine/services/LogManager.h"

#include "engine/files/FileBase.h"
#include "engine/services/ServiceSeams.h"
#include "platform/MachineProfile.h"
#include "platform/Processor.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// LF not preceded by CR becomes CR LF.
void AppendWithCrLf(std::string& out, const char* text) {
    for (const char* p = text; *p; ++p) {
        // The first character has no predecessor, so p == text is tested before p[-1] is read.
        // "a\nb\r\n" becomes "a\r\nb\r\n": the pair already there is not doubled.
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            out += '\r';
        out += *p;
    }
}

// A relative path lies under the program's folder; "" when that cannot be.
std::string UnderLaunchPath(const char* path) {
    // A drive letter marks the path as complete, and it is returned unchanged.
    if (path[0] != 0 && path[1] == ':')
        return path;
    std::string folder = seam::LaunchPath();
    if (folder.empty())
        return {};
    if (folder.back() != '\\')
        folder += '\\';
    return folder + path;
}

// A system file's text without trailing blanks, tabs and line ends; "" when it cannot be read.
std::string ReadSystemFile(const std::string& path) {
    FILE_BASE* f = nullptr;
    if (jtFileOpen(&f, path.c_str(), JTF_READ, nullptr, nullptr, 0) != JTF_OK)
        return {};
    FileBasePtr file(f);
    std::uint64_t size = 0;
    if (jtFileSize(file.get(), &size) != JTF_OK)
        return {};
    // A log header is no place for a huge file: only its first megabyte is copied.
    if (size > kLogCacheSize)
        size = kLogCacheSize;
    std::string text(static_cast<std::size_t>(size), '\0');
    std::uint32_t done = 0;
    std::uint32_t rc = jtFileRead(file.get(), text.data(), static_cast<std::uint32_t>(size), &done);
    // A short read still counts, since resize below cuts the text to the bytes that arrived.
    if (rc != JTF_OK && rc != JTF_SHORT_READ)
        return {};
    text.resize(done);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == 0))
        text.pop_back();
    return text;
}

} // namespace

LOG_MANAGER::~LOG_MANAGER() {
    if (file_ != nullptr) {
        // No JTF_CLOSE_WRITE is passed here, unlike in Close, so a caller who wants the log
        // written out must call Close before destruction.
        FILE_BASE* f = file_;
        file_ = nullptr;
        jtFileClose(f, 0, nullptr);
    }
}

std::uint32_t LOG_MANAGER::Open(const char* path, std::uint32_t flags) {
    // Flags add up over calls: a create or append bit from an earlier Open still satisfies the
    // test below.
    flags_ |= flags;
    if (!(flags_ & (LOG_CREATE | LOG_APPEND)))
        return JTF_BAD_ARGUMENT;
    return OpenFile(path);
}

std::uint32_t LOG_MANAGER::OpenFile(const char* path) {
    if (path == nullptr)
        return JTF_BAD_ARGUMENT;
    std::string full = UnderLaunchPath(path);
    if (full.empty() || full.size() >= kLogPathMax)
        return JT_PATH_TOO_LONG;
    // Stored before the file is opened, so Path() names the attempted file even when the open
    // fails.
    path_ = full;
    std::uint32_t cache = kLogCacheSize;
    std::uint32_t dcs = 0;
    // The switch replaces the default cache size only when it is given and not zero.
    if (seam::SwitchGetNumber(seam::SW_DCS, &dcs) == 0 && dcs > 0)
        cache = dcs;
    // Append wins when both mode bits are set.
    const std::uint32_t mode = (flags_ & LOG_APPEND) ? JTF_APPEND : JTF_CREATE_ANEW;
    FILE_BASE* f = nullptr;
    std::uint32_t rc = jtFileOpen(&f, full.c_str(), mode, nullptr, nullptr, cache);
    if (rc != JTF_OK)
        return rc;
    file_ = f;
    return JTF_OK;
}

std::uint32_t LOG_MANAGER::Write(const char* text) {
    if (text == nullptr || text[0] == 0)
        return JTF_OK;
    // Debug output comes before the test for an open file, so the text appears there even without
    // a log.
    platform::OutputDebugString(text);
    if (file_ == nullptr)
        return JTF_BAD_ARGUMENT;
    std::string copy;
    copy.reserve(std::strlen(text) + indent_ + 16);
    const char* p = text;
    // Leading line ends are split off so that the indent lands in front of the first visible text
    // and not on a blank line. With an indent of 4, "\n\nStart\n" becomes two CR LF pairs, four
    // spaces, "Start" and CR LF. Later lines in the same text get no indent, and a text of line
    // ends alone gets none either.
    while (*p == '\r' || *p == '\n')
        ++p;
    std::string head(text, static_cast<std::size_t>(p - text));
    AppendWithCrLf(copy, head.c_str());
    if (*p != 0) {
        copy.append(indent_, ' ');
        // The rest keeps knowledge of the character before it for the CR test.
        for (const char* q = p; *q; ++q) {
            if (*q == '\n' && (q == text || q[-1] != '\r'))
                copy += '\r';
            copy += *q;
        }
    }
    std::uint32_t done = 0;
    return jtFileWrite(file_, copy.data(), static_cast<std::uint32_t>(copy.size()), &done);
}

std::uint32_t LOG_MANAGER::Printf(const char* format, ...) {
    // Output beyond 4095 characters is cut off, as vsnprintf keeps the last byte for the
    // terminator.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return Write(buffer);
}

std::uint32_t LOG_MANAGER::Close() {
    if (file_ == nullptr)
        return JTF_OK;
    FILE_BASE* f = file_;
    // Cleared before the close, so a second Close or the destructor finds nothing left to do, even
    // if this close fails.
    file_ = nullptr;
    std::uint64_t size = 0;
    f->Size(&size);
    // An empty log, or one marked LOG_NO_WRITE, takes the plain close at the end.
    if (size > 0 && !(flags_ & LOG_NO_WRITE)) {
        std::uint8_t* handedBack = nullptr;
        std::uint32_t rc = jtFileClose(f, JTF_CLOSE_WRITE, &handedBack);
        // Any buffer the close hands back belongs to this method; a null pointer is harmless to
        // delete[].
        delete[] handedBack;
        return rc;
    }
    return jtFileClose(f, 0, nullptr);
}

std::uint32_t LOG_MANAGER::PrependSystemFiles() {
    struct Source {
        std::uint32_t bit;
        bool inWindows;
        const char* name;
        const char* banner;
    };
    static const Source kSources[] = {
        {LOG_BOOT_INI, false, "C:\\BOOT.INI",
         "\n\n*****************************  BOOT.INI  *****************************\n\n"},
        {LOG_CONFIG_SYS, false, "C:\\CONFIG.SYS",
         "\n\n****************************  CONFIG.SYS  ****************************\n\n"},
        {LOG_AUTOEXEC_BAT, false, "C:\\AUTOEXEC.BAT",
         "\n\n***************************  AUTOEXEC.BAT  ***************************\n\n"},
        {LOG_WIN_INI, true, "WIN.INI",
         "\n\n******************************  WIN.INI  *****************************\n\n"},
        {LOG_SYSTEM_INI, true, "SYSTEM.INI",
         "\n\n****************************  SYSTEM.INI  ****************************\n\n"},
    };
    bool any = false;
    for (const Source& s : kSources) {
        if (!(flags_ & s.bit))
            continue;
        // The request bit is dropped before the file is read, so a repeated call does not copy the
        // file again, nor retry one that was missing or empty.
        flags_ &= ~s.bit;
        std::string path =
            s.inWindows ? platform::Machine().windows + "\\" + s.name : std::string(s.name);
        std::string text = ReadSystemFile(path);
        if (text.empty())
            continue;
        Write(s.banner);
        Write(text.c_str());
        any = true;
    }
    // The end banner appears only if at least one file was copied.
    if (any)
        Write("\n\n****************************  END PREPEND  ***************************\n\n");
    return JTF_OK;
}

void enAppendErrorLog(const char* text, int addLineEnd) {
    if (text == nullptr || text[0] == 0)
        return;
    std::string value;
    if (seam::SwitchGetString(seam::SW_ERR, &value) != 0 || value.empty())
        return;
    std::string path = UnderLaunchPath(value.c_str());
    if (path.empty())
        return;
    if (path.size() > 259)
        path.resize(259);
    PARTITION_INFO* pi = nullptr;
    char letter = jtPathDriveLetter(path.c_str());
    // '*' stands for a path without a drive letter; pi then stays null.
    if (letter != '*')
        pi = seam::FindPartitionByLetter(letter);
    // Every file class takes append and create-new; open-or-create is not served by all.
    FILE_BASE* f = nullptr;
    std::uint32_t rc = jtFileOpen(&f, path.c_str(), JTF_APPEND, pi, nullptr, 0);
    if (rc == JTF_FILE_NOT_FOUND)
        rc = jtFileOpen(&f, path.c_str(), JTF_CREATE_NEW, pi, nullptr, 0);
    if (rc != JTF_OK)
        return;
    FileBasePtr file(f);
    std::string out;
    AppendWithCrLf(out, text);
    if (addLineEnd)
        out += "\r\n";
    std::uint32_t done = 0;
    jtFileWrite(file.get(), out.data(), static_cast<std::uint32_t>(out.size()), &done);
    // release() gives up the smart pointer's hold, so the explicit close is the only one.
    jtFileClose(file.release(), 0, nullptr);
}
