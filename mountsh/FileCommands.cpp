// The file-level commands: Dir, CopyFile, Dup, Erase, DelFile, Type, CreateFile, VerifyFile,
// CompFile, MakeDir, DelDir and Tree.

#include "mountsh/FileCommands.h"

#include "engine/support/ConsoleFileLib.h"
#include "engine/support/FileSysExtender.h"
#include "mountsh/CommandSupport.h"
#include "mountsh/Interpreter.h"
#include "mountsh/Volume.h"
#include "platform/HostFs.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mountsh {
namespace {

// Implements shell commands that list, copy, delete, create, read back and compare files and
// folders by path. Each handler parses its switches, checks its paths, does the work through the
// fsx calls and file handles, and returns 0 on success. Data moves in buffer-sized pieces between
// handles, with a progress line updated per piece and a break poll that can stop the loop. Copies
// all pass through CopyWithMode, and FillPattern links the data CreateFile writes to the data
// VerifyFile expects. COMMAND objects at the end of the unnamed namespace tie the handlers to
// their names and help texts.
const char kUnable[] = "ERROR: Unable to ";
// As wide as the longest status text, "Set Attributes..." with 17 characters, so printing it from
// column 0 wipes whichever text stood there.
const char kBlanks17[] = "                 ";

// Writes over the current console line: the leading carriage return goes back to column 0, the
// blanks cover the rest of a longer earlier text, and the final one leaves the cursor at column 0
// for the next output.
void Status(const char* text) {
    std::string line = std::string("\r") + text + kBlanks17 + "\r";
    Out(line.c_str());
}

// Writes one message in three parts; only the last part ends the line.
void Error3(const char* a, const char* b, const char* c) {
    Out(a);
    Out(b);
    OutLine(c);
}

bool IsWildcard(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

// 0x10 is the directory bit of the Windows file attributes. A path whose attributes cannot be read
// counts as not being a directory.
bool IsDirectoryPath(const char* path) {
    std::uint32_t attributes = 0;
    return fsxGetAttributes(path, &attributes) && (attributes & 0x10);
}

// Accepts a decimal number that fills the whole text. Empty text fails, and so does "500k",
// because parsing stops at the 'k'. On failure *value keeps what it held.
bool ParseSize(const char* text, std::uint64_t* value) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *end)
        return false;
    *value = v;
    return true;
}

// The folder part of a full path: before its last '\', keeping the '\' of a drive root.
std::string DirectoryOf(const std::string& full) {
    std::size_t slash = full.rfind('\\');
    if (slash == std::string::npos)
        return full;
    std::string dir = full.substr(0, slash);
    // "C:\a.txt" is cut to "C:", which on Windows means the current folder of that drive, so the
    // '\' is put back to give the root.
    if (!dir.empty() && dir.back() == ':')
        dir += '\\';
    return dir;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir + "\\" + name;
}

// One folder entry, copied out of the iteration so that callers can use it after the iterator is
// closed.
struct Listing {
    std::string name;
    std::uint32_t attributes;
    FILETIME time;
    std::uint64_t size;
};

// Lists a folder; false when it cannot be listed.
bool ListFolder(const std::string& dir, std::uint32_t nameLength, std::vector<Listing>* out) {
    // The extra zeroed byte lies beyond the length passed to the find calls, so a name that fills
    // the whole length is still terminated.
    std::vector<char> name(nameLength + 1, 0);
    Listing item{};
    Iterator it(fsxFindFirst(dir.c_str(), name.data(), nameLength, &item.attributes, &item.time,
                             &item.size));
    if (!it)
        return false;
    // The find call that opened the iterator has already filled the first entry, so the entry is
    // stored before moving on to the next one.
    do {
        item.name = name.data();
        out->push_back(item);
    } while (it->Next(name.data(), nameLength, &item.attributes, &item.time, &item.size));
    return true;
}

// Splits the full path at its last '\' into a folder and a pattern. A pattern with wildcards, or a
// path that names a folder, lists the folder through the matcher; a plain file name is looked up
// directly. A pattern that matches nothing still prints the header and returns 0.
int CmdDir(int argc, char** argv) {
    char* positional[1];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 1, &count, 0, &switches))
        return InvalidSyntax();
    const char* arg = count ? positional[0] : ".\\*";
    char buffer[300];
    if (!fsxGetFullPath(arg, buffer, sizeof buffer) || !std::strchr(buffer, '\\')) {
        Error3("ERROR: ", arg, " is not a valid path specification.");
        return -1;
    }
    std::string full = buffer;
    std::string pattern = full.substr(full.rfind('\\') + 1);
    bool wildcard = IsWildcard(pattern);
    // A folder named without a pattern lists its content: "C:\docs" becomes "C:\docs\*", giving
    // the folder "C:\docs" and the pattern "*". The length test leaves room for the two added
    // characters and the terminator within 300.
    if (!wildcard && full.size() < 297 && IsDirectoryPath(full.c_str())) {
        full += "\\*";
        pattern.assign(1, '*');
        wildcard = true;
    }
    std::string dir = full.substr(0, full.rfind('\\'));
    std::string header = dir;
    // For "C:\*" the cut leaves "C:", so the root's '\' is restored for the lookup and the header
    // shows the full path with its pattern.
    if (!dir.empty() && dir.back() == ':') {
        dir += '\\';
        header = full;
    }
    if (!IsDirectoryPath(dir.c_str())) {
        Error3("ERROR: ", header.c_str(), " is not a valid path specification.");
        return -1;
    }
    OutLine(header.c_str());
    if (wildcard) {
        std::vector<Listing> entries;
        ListFolder(dir, 300, &entries);
        for (const Listing& e : entries)
            if (osMatchFileName(e.name.c_str(), pattern.c_str()))
                PrintDirLine(nullptr, e.name.c_str(), e.attributes, e.time, e.size);
    } else {
        char name[300];
        std::uint32_t attributes;
        FILETIME time;
        std::uint64_t size;
        if (fsxGetFileInfo(full.c_str(), name, sizeof name, &attributes, &time, &size))
            PrintDirLine(nullptr, name, attributes, time, size);
    }
    return 0;
}

// The handlers pass their parsed switch bits to CopyWithMode unchanged, so these letters must stay
// the same as the ones the commands accept.
enum : std::uint32_t {
    kCopyProgress = SwitchBit('p'),
    kCopyDelay = SwitchBit('d'),
    kCopyStatistics = SwitchBit('s'),
};

// The differences between the copying commands. A field set here takes effect without a switch,
// except statusTexts, which also needs -p.
struct CopyMode {
    bool statusTexts;  // Dup and templates: the "Open files..." texts
    bool presize;      // CopyFile: the destination gets the source size first
    bool alwaysUpdate; // CopyFile: the progress line runs without -p
    bool alwaysStats;  // CopyFile: the statistics line also after a failure
};

// sourceAttributes: the source's attributes where the caller listed them (null: looked up).
int CopyWithMode(const char* source, const char* destination, std::uint32_t switches,
                 const CopyMode& mode, const std::uint32_t* sourceAttributes = nullptr) {
    bool progress = switches & kCopyProgress;
    bool texts = mode.statusTexts && progress;
    if (texts)
        Status("Open files...");
    Handle src(fsxOpenReadOnly(source));
    // The destination is created only once the source is open, so a wrong source name leaves no
    // empty file behind.
    Handle dst(src ? fsxCreateNew(destination) : nullptr);
    int result = 0;
    // Elapsed starts at 1, so the statistics have a nonzero value even when no transfer took
    // place.
    std::uint64_t copied = 0, elapsed = 1;
    if (src && dst) {
        if (texts)
            Status("Initiate Xfer...");
        std::uint64_t size = src->GetSize();
        bool update = progress || mode.alwaysUpdate;
        bool complete = false;
        {
            XFER_PROGRESS line(size, &elapsed, switches & kCopyDelay);
            TransferBuffer buffer;
            bool ok = AllocTransferBuffer(0, size, &buffer, false) != 0;
            // SetSize takes the size as two halves: 5000000000 bytes is 0x12A05F200, passed as low
            // 0x2A05F200 and high 1.
            if (ok && mode.presize)
                ok = dst->SetSize(static_cast<std::uint32_t>(size),
                                  static_cast<std::uint32_t>(size >> 32));
            // Both positions are set to the start explicitly, since the loop reads and writes
            // without seeking again.
            ok = ok && src->Seek(0, 0) && dst->Seek(0, 0);
            if (ok && update)
                line.Update(0);
            while (ok && copied < size) {
                // A stopped copy is a failed copy: nothing half filled may stay behind.
                if (osPollBreak()) {
                    ok = false;
                    break;
                }
                // The last piece is cut to what is left. With a buffer of 65536 and a size of
                // 100000 the pieces are 65536 and 34464.
                std::uint32_t piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size, size - copied));
                std::uint32_t got = 0, put = 0;
                // The size was taken once at the start, so a short read means the source no longer
                // delivers it, and a short write means the destination cannot hold it. Either one
                // fails the whole copy.
                if (!src->Read(buffer.first.get(), piece, &got) || got != piece ||
                    !dst->Write(buffer.first.get(), piece, &put) || put != piece) {
                    ok = false;
                    break;
                }
                copied += piece;
                if (update)
                    line.Update(copied);
            }
            complete = ok;
            // The time is set after the last write, because a write can itself change a file's
            // modification time.
            if (complete)
                dst->SetTime(src->GetTime());
        }
        // The handle is closed before the path is deleted, so the deletion does not meet a file
        // this function still holds open.
        if (!complete) {
            dst.reset();
            fsxDelete(destination);
            result = -1;
        }
    } else {
        result = -1;
    }
    if (texts)
        Status("Close files...");
    // Both facts are noted before the handles are released below, because the choice of error
    // message depends on them.
    bool opened = src != nullptr, created = dst != nullptr;
    // The attributes go through the open destination where its file class can take them: a
    // host file then needs no second path lookup.
    std::uint32_t attributes = 0;
    // known says that the source's attributes were obtained, set that the open destination
    // accepted them. Known without set leads to the second attempt by path, after the handles are
    // closed.
    bool known = false, set = false;
    if (result == 0) {
        // The comma expression takes over the caller's attributes and yields true, so the source
        // is looked up only when none were given.
        known = sourceAttributes ? (attributes = *sourceAttributes, true)
                                 : fsxGetAttributes(source, &attributes);
        set = known && dst->SetAttributes(attributes);
    }
    src.reset();
    dst.reset();
    if (result == 0) {
        if (texts)
            Status("Set Attributes...");
        if (known && !set)
            fsxSetAttributes(destination, attributes);
    } else if (opened && !created && fsxExists(destination)) {
        Error3("ERROR: Destination ", destination, " already exist.");
    } else if (opened) {
        Error3(kUnable, "copy ", source);
    } else if (fsxExists(source)) {
        Error3(kUnable, "open ", source);
    } else {
        Error3("ERROR: Source ", source, " does not exist.");
    }
    if ((switches & kCopyStatistics) || mode.alwaysStats)
        PrintStatistics(copied, " bytes copied in ", elapsed);
    else if (progress) {
        // Wipes what is left of the progress or status line. The statistics line makes this
        // unneeded in the other branch.
        Out(kBlanks17);
        Out("\r");
    }
    return result;
}

// Used by Dup and by CopyOneFile: status texts under -p, no size set in advance, and progress or
// statistics only on request.
constexpr CopyMode kDupMode{true, false, false, false};

int CmdCopyFile(int argc, char** argv) {
    char* positional[2];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 2, &count, SwitchBit('d'), &switches) || count != 2)
        return InvalidSyntax();
    // CopyFile accepts only -d, so progress and statistics are turned on here through the mode.
    return CopyWithMode(positional[0], positional[1], switches, CopyMode{false, true, true, true});
}

// Copies the files of one folder that match the pattern and does not descend into subfolders. A
// failed file does not end the run. The result is the first failure's code, 1 when nothing
// matched, or -10 when the request could not be started.
int CmdDup(int argc, char** argv) {
    char* positional[2];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 2, &count,
                       SwitchBit('p') | SwitchBit('s') | SwitchBit('v') | SwitchBit('d'),
                       &switches) ||
        count < 1) {
        Out("ERROR: Invalid syntax.\n");
        return -10;
    }
    const char* files = positional[0];
    char full[256];
    const char* namePart = nullptr;
    // A path that ends in '\' splits correctly but has an empty name part, which leaves no pattern
    // to match.
    if (!SplitFullPath(files, full, &namePart) || !*namePart) {
        Error3("ERROR: ", files, " is invalid.");
        return -10;
    }
    std::string pattern = std::string(namePart).substr(0, 64);
    // A folder is refused when named on its own; its files are copied by adding a pattern, as in
    // "docs\*".
    if (!IsWildcard(pattern) && IsDirectoryPath(full)) {
        Error3("ERROR: ", full, " is a directory.");
        return -10;
    }
    // New names in the destination are looked for case-blind in one listing of it, and the
    // directories and FAT sectors of mounted images are read once, the source's listing included.
    platform::FolderListingScope listings;
    VolumeReadCacheScope volumeReads;
    std::string dir = DirectoryOf(full);
    std::vector<Listing> entries;
    if (!ListFolder(dir, 300, &entries))
        return -10;
    std::string prefix;
    // Without a destination the prefix stays empty, so each new name is relative to the current
    // folder. Otherwise "out" becomes "out\" and the entry "a.txt" goes to "out\a.txt".
    if (count > 1) {
        prefix = std::string(positional[1]).substr(0, 254);
        if (prefix.empty() || prefix.back() != '\\')
            prefix += '\\';
    }
    int result = 0;
    bool matched = false;
    for (const Listing& e : entries) {
        // Folders are passed over before matched is set, so a pattern that fits only folders is
        // reported as not found.
        if ((e.attributes & 0x10) || !osMatchFileName(e.name.c_str(), pattern.c_str()))
            continue;
        matched = true;
        std::string source = JoinPath(dir, e.name);
        std::string destination = prefix + e.name;
        // A listing marks a host link, which a lookup of the name does not: its own then.
        bool link = e.attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT;
        int r = CopyWithMode(source.c_str(), destination.c_str(), switches, kDupMode,
                             link ? nullptr : &e.attributes);
        if (r == 0 && (switches & SwitchBit('v'))) {
            Out(source.c_str());
            Out(" copied to ");
            OutLine(destination.c_str());
        }
        // Later failures do not replace the first one, and a later success does not clear it.
        if (r != 0 && result == 0)
            result = r;
        if (osPollBreak())
            break;
    }
    if (!matched) {
        Error3("ERROR: ", files, " not found.");
        if (result == 0)
            result = 1;
    }
    return result;
}

// Success is judged by the path being gone, not by what the delete call returned. A path that
// never existed would therefore count as deleted, so callers establish beforehand that it exists.
bool DeleteOne(const char* path, bool unconditional) {
    if (!fsxDelete(path) && unconditional) {
        // Attributes of 0 drop the read-only bit, which can block a delete, before the second
        // attempt.
        fsxSetAttributes(path, 0);
        fsxDelete(path);
    }
    return !fsxExists(path);
}

// Deletes the matching files of one folder. It goes on after a file that cannot be deleted and
// then returns 2; 1 means that nothing matched, -1 that the path was unusable or the folder could
// not be listed.
int CmdErase(int argc, char** argv) {
    char* positional[1];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 1, &count, SwitchBit('u') | SwitchBit('q'),
                       &switches) ||
        count != 1)
        return InvalidSyntax();
    char full[256];
    const char* namePart = nullptr;
    if (!SplitFullPath(positional[0], full, &namePart) || !*namePart) {
        Error3("ERROR: ", positional[0], " is invalid.");
        return -1;
    }
    std::string pattern = namePart;
    if (!IsWildcard(pattern) && IsDirectoryPath(full)) {
        Error3("ERROR: ", full, " is a directory.");
        return -1;
    }
    std::string dir = DirectoryOf(full);
    std::vector<Listing> entries;
    // The listing is complete before the first file is deleted, so the deletions do not disturb an
    // iteration in progress.
    if (!ListFolder(dir, 300, &entries))
        return -1;
    int result = 0;
    bool matched = false;
    for (const Listing& e : entries) {
        if ((e.attributes & 0x10) || !osMatchFileName(e.name.c_str(), pattern.c_str()))
            continue;
        matched = true;
        std::string path = JoinPath(dir, e.name);
        // -u only allows the second attempt with cleared attributes; without it a refused delete
        // is reported at once.
        if (!DeleteOne(path.c_str(), switches & SwitchBit('u'))) {
            Error3(kUnable, "delete ", path.c_str());
            result = 2;
        } else if (!(switches & SwitchBit('q'))) {
            Out(path.c_str());
            OutLine(" deleted.");
        }
    }
    if (!matched) {
        Error3("ERROR: ", positional[0], " not found.");
        if (result == 0)
            result = 1;
    }
    return result;
}

// Takes one literal name without wildcard matching. Existence and kind are checked first, as
// DeleteOne cannot tell a missing file from a deleted one.
int CmdDelFile(int argc, char** argv) {
    char* positional[1];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 1, &count, SwitchBit('u'), &switches) || count != 1)
        return InvalidSyntax();
    const char* name = positional[0];
    std::uint32_t attributes;
    if (!fsxGetAttributes(name, &attributes)) {
        Error3("ERROR: ", name, " does not exist.");
        return -1;
    }
    if (attributes & 0x10) {
        Error3("ERROR: ", name, " is a directory.");
        return -1;
    }
    if (DeleteOne(name, switches & SwitchBit('u'))) {
        OutLine("File deleted.");
        return 0;
    }
    Error3(kUnable, "delete ", name);
    return -1;
}

// Writes the file to standard output piece by piece. A break ends the output early with result 0,
// and a failed read returns 7.
int CmdType(int argc, char** argv) {
    if (argc != 2)
        return InvalidSyntax();
    const char* name = argv[1];
    std::uint32_t attributes;
    if (!fsxGetAttributes(name, &attributes)) {
        Error3("ERROR: ", name, " does not exist.");
        return -1;
    }
    if (attributes & 0x10) {
        Error3("ERROR: ", name, " is a directory.");
        return -1;
    }
    Handle file(fsxOpenReadOnly(name));
    if (!file)
        return -1;
    std::uint64_t size = file->GetSize();
    TransferBuffer buffer;
    if (!AllocTransferBuffer(0, size, &buffer, false))
        return -1;
    int result = 0;
    std::uint64_t position = 0;
    file->Seek(0, 0);
    while (position < size && !osPollBreak()) {
        std::uint32_t piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size, size - position));
        std::uint32_t got = 0;
        if (!file->Read(buffer.first.get(), piece, &got) || got != piece) {
            Out("\n");
            Error3("ERROR: ", "Error reading ", name);
            result = 7;
            break;
        }
        // Output of a piece stops at its first zero byte: a piece of 100 bytes with a zero at
        // index 40 shows 40 bytes. The position still advances by the whole piece, so the next
        // read follows on.
        const void* zero = std::memchr(buffer.first.get(), 0, piece);
        std::size_t shown = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) -
                                                            buffer.first.get())
                                 : piece;
        std::fwrite(buffer.first.get(), 1, shown, stdout);
        position += piece;
    }
    Out("\n");
    return result;
}

// Creates a file of a given size, or one that grows until the medium is full when no size is
// given. It may begin with a copy of a template; the rest is zeros or, with -p, the pattern that
// VerifyFile -c checks.
int CmdCreateFile(int argc, char** argv) {
    char* positional[3];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 3, &count, SwitchBit('d') | SwitchBit('p'),
                       &switches) ||
        count < 1)
        return InvalidSyntax();
    const char* name = positional[0];
    std::uint64_t size = 0;
    bool sized = count > 1;
    if (sized && !ParseSize(positional[1], &size))
        return InvalidSyntax();
    if (fsxExists(name)) {
        Error3("ERROR: ", name, " already exist.");
        return -1;
    }
    bool templated = count > 2;
    if (templated) {
        // No switches are passed, so the template is copied without progress or statistics.
        // CopyOneFile creates the file, which is why it is then opened for writing rather than
        // created.
        int r = CopyOneFile(positional[2], name, 0);
        if (r != 0) {
            Error3(kUnable, "duplicate template ", positional[2]);
            return r;
        }
    }
    Handle file(templated ? fsxOpenReadWrite(name) : fsxCreateNew(name));
    if (!file) {
        Error3(kUnable, "create ", name);
        return -1;
    }
    // A file that could not be made whole is not left behind.
    auto discard = [&]() {
        file.reset();
        fsxDelete(name);
        return -1;
    };
    // Filling begins after the template. With a size of 1000 and a template of 300 bytes, bytes
    // 300 to 999 are written; a template of 1000 bytes or more is left at its own length.
    std::uint64_t position = templated ? file->GetSize() : 0;
    if (sized && size > position &&
        !file->SetSize(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32))) {
        Error3(kUnable, "set size on ", name);
        return discard();
    }
    TransferBuffer buffer;
    if (!AllocTransferBuffer(0, sized ? size : 0, &buffer, false)) {
        Out("ERROR: ");
        OutLine("Low resources.");
        return discard();
    }
    bool pattern = switches & SwitchBit('p');
    // The zeros are written once, since writing does not alter the buffer. A pattern depends on
    // the position and is rebuilt for each piece in the loop.
    if (!pattern)
        std::memset(buffer.first.get(), 0, buffer.size);
    bool writeError = false;
    std::uint64_t elapsed = 1;
    if (!file->Seek(static_cast<std::uint32_t>(position),
                    static_cast<std::uint32_t>(position >> 32)))
        writeError = true;
    {
        XFER_PROGRESS line(size, &elapsed, switches & SwitchBit('d'));
        while (!writeError && (!sized || position < size) && !osPollBreak()) {
            std::uint32_t piece = buffer.size;
            if (sized && size - position < piece)
                piece = static_cast<std::uint32_t>(size - position);
            // The position counts from the start of the file, template included, so a reader can
            // rebuild the same bytes from the file offset alone.
            if (pattern)
                FillPattern(buffer.first.get(), position, piece);
            std::uint32_t done = 0;
            if (!file->Write(buffer.first.get(), piece, &done)) {
                writeError = true;
                break;
            }
            if (done == 0)
                break;
            // Advances by what was actually written, so the total in the statistics is correct
            // after a short write too.
            position += done;
            line.Update(position);
            // A short write means the medium is full.
            if (done < piece)
                break;
        }
    }
    if (writeError) {
        Out("ERROR: ");
        OutLine("Write error.");
        return discard();
    }
    PrintStatistics(position, " bytes written in ", elapsed);
    return 0;
}

// Reads the whole file to show that it can be read, forward or from the end backward. With -c each
// piece is also compared with the pattern for its offset. Mismatches are printed but do not change
// the result; only a failed read does.
int CmdVerifyFile(int argc, char** argv) {
    char* positional[1];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 1, &count, SwitchBit('r') | SwitchBit('c'),
                       &switches) ||
        count != 1)
        return InvalidSyntax();
    const char* name = positional[0];
    std::uint32_t attributes;
    if (!fsxGetAttributes(name, &attributes) || (attributes & 0x10)) {
        Error3("ERROR: ", name, " is not a file");
        return -1;
    }
    Handle file(fsxOpenReadOnly(name));
    if (!file) {
        Error3(kUnable, "open ", name);
        return -1;
    }
    bool reverse = switches & SwitchBit('r');
    bool check = switches & SwitchBit('c');
    std::uint64_t size = file->GetSize();
    TransferBuffer buffer;
    // The second buffer is needed only for -c, where it holds the expected bytes.
    bool ok = AllocTransferBuffer(reverse ? 0x8000 : 0, size, &buffer, check) != 0;
    std::uint64_t done = 0, elapsed = 1;
    {
        XFER_PROGRESS line(size, &elapsed, false);
        // Reading forward needs one seek, as each read moves the position on. Reading in reverse
        // seeks before every piece.
        if (ok && !reverse)
            ok = file->Seek(0, 0);
        while (ok && done < size && !osPollBreak()) {
            std::uint32_t piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size, size - done));
            // In reverse the pieces run from the end, but each is read forward. With 100000 bytes
            // and a buffer of 32768 the offsets are 67232, 34464, 1696 and 0, the last piece being
            // 1696 bytes long.
            std::uint64_t offset = reverse ? size - done - piece : done;
            if (reverse && !file->Seek(static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(offset >> 32))) {
                ok = false;
                break;
            }
            std::uint32_t got = 0;
            if (!file->Read(buffer.first.get(), piece, &got) || got != piece) {
                ok = false;
                break;
            }
            if (check) {
                FillPattern(buffer.second.get(), offset, piece);
                ReportMismatches(buffer.first.get(), buffer.second.get(), offset, piece);
            }
            done += piece;
            line.Update(done);
        }
    }
    if (!ok) {
        Error3(kUnable, "read file.", "");
        return -1;
    }
    PrintStatistics(done, " bytes read in ", elapsed);
    return 0;
}

// Reads two files of equal size in step and prints each differing byte. Files of different sizes
// are not read at all. Differences, in size or content, still return 0; -1 means that the
// comparison could not be carried out.
int CmdCompFile(int argc, char** argv) {
    char* positional[2];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 2, &count, SwitchBit('r'), &switches) || count != 2)
        return InvalidSyntax();
    bool reverse = switches & SwitchBit('r');
    Handle a(fsxOpenReadOnly(positional[0]));
    Handle b(fsxOpenReadOnly(positional[1]));
    bool ok = a && b;
    bool ran = false;
    std::uint64_t done = 0, elapsed = 1;
    if (ok) {
        std::uint64_t size = a->GetSize();
        if (size != b->GetSize()) {
            Out("file sizes do not match.\n");
            return 0;
        }
        TransferBuffer buffer;
        ok = AllocTransferBuffer(reverse ? 0x8000 : 0, size, &buffer, true) != 0;
        ran = ok;
        XFER_PROGRESS line(size, &elapsed, false);
        if (ok && !reverse)
            ok = a->Seek(0, 0) && b->Seek(0, 0);
        while (ok && done < size && !osPollBreak()) {
            std::uint32_t piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size, size - done));
            std::uint64_t offset = reverse ? size - done - piece : done;
            std::uint32_t lo = static_cast<std::uint32_t>(offset),
                          hi = static_cast<std::uint32_t>(offset >> 32);
            std::uint32_t gotA = 0, gotB = 0;
            // The seeks come first in the condition, so both files stand at the same offset before
            // either is read. Any short read ends the comparison.
            if ((reverse && (!a->Seek(lo, hi) || !b->Seek(lo, hi))) ||
                !a->Read(buffer.first.get(), piece, &gotA) || gotA != piece ||
                !b->Read(buffer.second.get(), piece, &gotB) || gotB != piece) {
                ok = false;
                break;
            }
            ReportMismatches(buffer.first.get(), buffer.second.get(), offset, piece);
            done += piece;
            line.Update(done);
        }
    }
    a.reset();
    b.reset();
    if (ok) {
        if (ran)
            PrintStatistics(done, " bytes compared in ", elapsed);
        return 0;
    }
    // The cause is looked up only after a failure. The first file is checked before the second,
    // and the general message remains for two proper files that could not be opened or read.
    std::uint32_t attributes;
    if (!fsxGetAttributes(positional[0], &attributes) || (attributes & 0x10))
        Error3("ERROR: ", positional[0], " is not a file.");
    else if (!fsxGetAttributes(positional[1], &attributes) || (attributes & 0x10))
        Error3("ERROR: ", positional[1], " is not a file.");
    else
        Error3(kUnable, "compare files.", "");
    return -1;
}

// Because the name was shown not to exist beforehand, its existence after the call is taken as
// proof of creation, and the call's own return value is not used.
int CmdMakeDir(int argc, char** argv) {
    if (argc != 2)
        return InvalidSyntax();
    const char* name = argv[1];
    if (fsxExists(name)) {
        Error3("ERROR: ", name, " already exist.");
        return -1;
    }
    fsxMakeDirectory(name);
    if (fsxExists(name)) {
        OutLine("Directory created.");
        return 0;
    }
    Error3(kUnable, "create ", name);
    return -1;
}

int CmdDelDir(int argc, char** argv) {
    if (argc != 2)
        return InvalidSyntax();
    const char* name = argv[1];
    std::uint32_t attributes;
    if (!fsxGetAttributes(name, &attributes)) {
        Error3("ERROR: ", name, " does not exist.");
        return -1;
    }
    if (!(attributes & 0x10)) {
        Error3("ERROR: ", name, " is not a directory.");
        return -1;
    }
    // A refused removal is tried again with the attributes cleared, without needing a switch as
    // file deletion does. The outcome is then judged by whether the path still exists.
    if (!fsxRemoveDirectory(name)) {
        fsxSetAttributes(name, 0);
        fsxRemoveDirectory(name);
    }
    if (!fsxExists(name)) {
        OutLine("Directory deleted.");
        return 0;
    }
    Error3(kUnable, "delete ", name);
    return -1;
}

int CmdTree(int argc, char** argv) {
    if (argc != 2)
        return InvalidSyntax();
    char full[256];
    const char* namePart = nullptr;
    bool formed = SplitFullPath(argv[1], full, &namePart) || std::strchr(full, '\\');
    // Messages show the full path when one could be formed, otherwise the text as typed.
    const char* shown = formed ? full : argv[1];
    std::uint32_t attributes;
    if (!formed || !fsxGetAttributes(full, &attributes)) {
        Error3("ERROR: ", shown, " does not exist.");
        return -1;
    }
    if (!(attributes & 0x10)) {
        Error3("ERROR: ", shown, " is not a directory.");
        return -1;
    }
    // The walk has to start at depth 0, where the shared prefix is cleared.
    TreeWalk(full, 0);
    return 0;
}

// Handlers see the command's own name in argv[0], so a command with one argument tests for argc ==
// 2. These objects have static storage and are constructed in the order written here.
COMMAND dirCommand("Dir", "Syntax: Dir [[[Path]\\][File(s)]]\n", CmdDir, 0);
COMMAND copyFileCommand("CopyFile",
                        "Copy a single file.\nSyntax:  CopyFile [-d] <SourceFile> "
                        "<DestinationFile>\n   -d = Delay for 5 seconds every 50MB.\n",
                        CmdCopyFile, 0);
COMMAND dupCommand(
    "Dup",
    "Duplicate/Copy file(s). Wild cards allowed.\nSyntax:  Dup [-p] [-s] [-v] [-d] <File(s)> "
    "[DestPath]\n   -p = Display progress.\n   -s = Show status/statistics.\n   -v = Verbose "
    "mode. Show file names as they are copied.\n   -d = Delay for 5 seconds every 50MB.\nExample: "
    "\"Dup *.Txt \\\\.\\Drv0\" Copy from current dir to drive root.\n         \"Dup "
    "\\\\.\\Drv0\\*.Dat\" Copy from drive root to current dir.\n",
    CmdDup, 0);
COMMAND eraseCommand("Erase",
                     "Erase/Delete file(s). Wild cards allowed.\nSyntax:  Erase [-u] [-q] "
                     "<File(s)>\n   -u = Unconditionally delete R/O file(s).\n   -q = Quiet mode. "
                     "Don't show file names as they are deleted.\nExample: \"Erase "
                     "\\\\.\\Drv0\\*.Txt\" Erase files in drive 0 root.\n",
                     CmdErase, 0);
COMMAND delFileCommand("DelFile",
                       "Delete a single file.\nSyntax:  DelFile [-u] <FileName>\n   -u = "
                       "Unconditionally delete R/O file.\n",
                       CmdDelFile, 0);
COMMAND typeCommand("Type", "Display content of a file.\nSyntax:  Type <FileName>\n", CmdType, 0);
COMMAND createFileCommand(
    "CreateFile",
    "Create a new file.\nSyntax:  CreateFile [-d] [-p] <FileName> [Size] [Template]\n   -d = "
    "Delay for 5 seconds every 50MB.\n   -p = Pattern. Create with predictable data pattern.\n   "
    "[Size] = File size in bytes.\n            If omitted, file is created that fills the "
    "media.\n   [Template] = Template file to duplicate at start of created file.\n",
    CmdCreateFile, 0);
COMMAND verifyFileCommand("VerifyFile",
                          "Verify content of a file by reading all bytes in file.\nSyntax:  "
                          "VerifyFile [-r] [-c] <FileName>\n   -c = Check for data pattern created "
                          "by CreateFile command.\n   -r = Process file in reverse.\n",
                          CmdVerifyFile, 0);
COMMAND compFileCommand("CompFile",
                        "Compare two files.\nSyntax:  CompFile [-r] <File1> <File2>\n   -r = "
                        "Process files in reverse.\n",
                        CmdCompFile, 0);
COMMAND makeDirCommand("MakeDir", "Make/create directory.\nSyntax:  MakeDir <DirName>\n",
                       CmdMakeDir, 0);
COMMAND delDirCommand("DelDir", "Delete directory.\nSyntax:  DelDir <DirName>\n", CmdDelDir, 0);
COMMAND treeCommand("Tree", "Display directory tree.\nSyntax:  Tree <Path>\n", CmdTree, 0);

} // namespace

// Forms the full path in buffer, which must hold 256 characters, and points namePart at the text
// after the last '\'. "C:\docs\a.txt" gives "a.txt"; a path ending in '\' succeeds with an empty
// name. The pointer leads into buffer and is valid only as long as that is. On failure it is an
// empty text, never null.
int SplitFullPath(const char* path, char* buffer, const char** namePart) {
    buffer[0] = 0;
    *namePart = "";
    if (!fsxGetFullPath(path, buffer, 256))
        return 0;
    const char* slash = std::strrchr(buffer, '\\');
    if (!slash)
        return 0;
    *namePart = slash + 1;
    return 1;
}

// Copies with Dup's behaviour for callers that have no listing, so the attributes are looked up
// from the source.
int CopyOneFile(const char* source, const char* destination, std::uint32_t switches) {
    return CopyWithMode(source, destination, switches, kDupMode);
}

// Each attribute has a fixed place, which keeps the columns of a listing aligned: 0x21 gives
// "r---a" and 0x10 gives "---d-".
std::string FormatAttributes(std::uint32_t attributes) {
    std::string s = "-----";
    if (attributes & 0x01)
        s[0] = 'r';
    if (attributes & 0x02)
        s[1] = 'h';
    if (attributes & 0x04)
        s[2] = 's';
    if (attributes & 0x10)
        s[3] = 'd';
    if (attributes & 0x20)
        s[4] = 'a';
    return s;
}

std::string FormatFileTime(FILETIME time) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int32_t y, mo, d, h, mi, s;
    osSplitFileTime(time, &y, &mo, &d, &h, &mi, &s, nullptr);
    char text[44];
    std::snprintf(text, sizeof text, "%s%02d,%04d %02d:%02d:%02d",
                  mo >= 1 && mo <= 12 ? kMonths[mo - 1] : "???", static_cast<int>(d),
                  static_cast<int>(y), static_cast<int>(h), static_cast<int>(mi),
                  static_cast<int>(s));
    return text;
}

void PrintDirLine(const char* prefix, const char* name, std::uint32_t attributes, FILETIME time,
                  std::uint64_t size) {
    std::string line = FormatAttributes(attributes) + " " + FormatFileTime(time) + " ";
    if (attributes & 0x10) {
        line += "<Directory> ";
    } else {
        std::string n = FormatThousands(size);
        // Sizes are right-aligned to 11 characters, the width of "<Directory>", so names line up
        // for files and folders. A size of 9 characters gets 2 blanks; one longer than 11 pushes
        // its name to the right.
        if (n.size() < 11)
            line += std::string(11 - n.size(), ' ');
        line += n + " ";
    }
    if (prefix)
        line += std::string(prefix) + "\\";
    line += name;
    line += "\n";
    Out(line.c_str());
}

// Each byte depends only on its file offset, so pieces of different lengths, read in either
// direction, give the same pattern. Offsets 0x1234 to 0x1237 give 34, 12, 72 and FB. Offset bits
// above bit 17 have no effect, so the pattern repeats every 262144 bytes.
void FillPattern(std::uint8_t* buffer, std::uint64_t offset, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint64_t v = offset + i;
        std::uint64_t b;
        switch (v % 4) {
        case 0:
            b = v;
            break;
        case 1:
            b = v >> 8;
            break;
        case 2:
            // Offset 0x1236 shifted right by 2 is 0x48D; inverted, its low byte is 72.
            b = ~(v >> 2);
            break;
        default:
            b = ~(v >> 10);
            break;
        }
        buffer[i] = static_cast<std::uint8_t>(b);
    }
}

// Prints the file offset, the byte read and the byte expected, in hex, as in "000001F4: 00 7A".
// Here offset is the file position of the first byte in both buffers. Each differing byte gets its
// own line.
void ReportMismatches(const std::uint8_t* read, const std::uint8_t* expected, std::uint64_t offset,
                      std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        if (read[i] != expected[i]) {
            char line[64];
            std::snprintf(line, sizeof line, "%08" PRIX64 ": %02X %02X\n", offset + i, read[i],
                          expected[i]);
            Out(line);
        }
}

// Draws the subfolders of one folder and calls itself for each. All levels share the static
// prefix: a level prints its first depth characters and then sets the one at index depth for the
// levels below. Two walks must therefore not run at the same time.
void TreeWalk(const std::string& directory, int depth) {
    static char prefix[51];
    // Deeper folders are not drawn: the prefix holds 50 levels, and a looping crafted
    // directory must not recurse without end.
    if (depth >= kTreeDepthLimit)
        return;
    // The listing is finished and its iterator closed before the recursion, so no level keeps a
    // folder iteration open while deeper ones run.
    std::vector<Listing> entries;
    if (!ListFolder(directory, 32, &entries))
        return;
    std::vector<std::string> folders;
    for (const Listing& e : entries)
        if ((e.attributes & 0x10) && e.name != "." && e.name != "..")
            folders.push_back(e.name);
    if (folders.empty())
        return;
    if (depth == 0) {
        std::memset(prefix, 0, sizeof prefix);
        Out("\n");
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        OutOem(std::string_view(prefix, static_cast<std::size_t>(depth)));
        // The last folder is drawn with a corner instead of a tee, which is why the names are
        // collected before drawing starts.
        bool more = i + 1 < folders.size();
        const char branch[2] = {static_cast<char>(more ? 0xC3 : 0xC0), static_cast<char>(0xC4)};
        OutOem(std::string_view(branch, 2));
        // Set after this folder's own line and before its subfolders are drawn. A vertical bar
        // continues down to the next folder on this level; under the last one a blank ends the
        // line.
        prefix[depth] = static_cast<char>(more ? 0xB3 : ' ');
        OutLine(folders[i].c_str());
        TreeWalk(directory + "\\" + folders[i], depth + 1);
    }
}

} // namespace mountsh
