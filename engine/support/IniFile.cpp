/*
 * Keeps a whole INI text in one memory buffer, finds keys by scanning it and edits it in place, so
 * comments, order and blank lines survive. The factory functions load the text from a file or from
 * memory and hand out a counted object; a file's handle is released right after loading and the
 * path is opened again for writing. In memory the text is always plain between calls, and a
 * scrambled text is scrambled only around the write in Flush. Edits mark the text dirty, and Flush
 * or the destructor writes it back.
 */
#include "engine/support/IniFile.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/IniScrambler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Leaves out the line feed on purpose: FindKey skips indentation with it and must not run into the
// next line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
bool IsSpace(char c) {
    return IsBlank(c) || c == '\n';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Independent of the locale, unlike tolower, so bytes above 127 compare only with themselves.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte-wise and blind to ASCII case only, as names were always compared.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// A null section thus becomes the empty one, which FindKey takes as the lines before the first
// header.
std::string_view OrEmpty(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// Releases an extender handle on every path out.
struct HandleGuard {
    FILEHANDLE* handle;
    ~HandleGuard() {
        if (handle)
            handle->Release();
    }
};

} // namespace

// Result of one scan, as offsets into the text rather than pointers. The key's line and the place
// for a new line are found independently: a section may exist without the key, and with neither
// set the section is missing.
struct _INIFILE::KeyHit {
    bool found = false;
    std::size_t lineStart = 0, lineEnd = 0; // lineEnd: just after the LF, or the text end
    std::size_t valueStart = 0, valueEnd = 0;
    bool hasInsert = false;
    std::size_t insertAt = 0;
};

// Reports failure through IsLoaded() instead of throwing: any error drops the buffer and the path,
// and such an object never writes to the file.
_INIFILE::_INIFILE(const char* path, FILEHANDLE* handle, bool readOnly) : readOnly_(readOnly) {
    if (!path || !handle)
        return;
    path_ = path;
    const std::uint64_t size = handle->GetSize();
    bool ok = size < kIniMaxFileSize;
    if (ok) {
        // A writable text gets spare room so that small edits need no new buffer. An empty
        // read-only file has capacity 0 but still gets one byte, since a null buffer would count
        // as not loaded.
        capacity_ = static_cast<std::uint32_t>(size) + (readOnly ? 0 : kIniSlack);
        text_.reset(new (std::nothrow) char[capacity_ ? capacity_ : 1]);
        ok = text_ != nullptr;
    }
    if (ok && size > 0) {
        std::uint32_t done = 0;
        // A short read counts as a failure; otherwise a later Flush could replace the file by its
        // truncated text.
        ok = handle->Seek(0, 0) &&
             handle->Read(text_.get(), static_cast<std::uint32_t>(size), &done) && done == size;
    }
    if (!ok) {
        text_.reset();
        capacity_ = 0;
        path_.reset();
        return;
    }
    length_ = static_cast<std::uint32_t>(size);
    if (IniLooksScrambled(text_.get(), length_)) {
        scrambled_ = true;
        // The same routine serves both directions, and Flush uses it again to restore the
        // scrambled form.
        IniScramble(text_.get(), length_);
    }
}

// Works on its own copy, so the caller's memory may go away after the call. A null text is
// accepted only with length 0.
_INIFILE::_INIFILE(const void* text, std::size_t length, INIWRITECALLBACK callback, void* userData)
    : callbackMode_(true), callback_(callback), userData_(userData) {
    // Such texts come from other files (an image's records): the same limit as for a file.
    if ((!text && length) || length >= kIniMaxFileSize)
        return;
    capacity_ = static_cast<std::uint32_t>(length) + kIniSlack;
    text_.reset(new (std::nothrow) char[capacity_]);
    if (!text_)
        return;
    if (length)
        std::memcpy(text_.get(), text, length);
    length_ = static_cast<std::uint32_t>(length);
    if (IniLooksScrambled(text_.get(), length_)) {
        scrambled_ = true;
        IniScramble(text_.get(), length_);
    }
}

_INIFILE::~_INIFILE() {
    if (IsLoaded())
        Flush(); // a failure here has nobody left to tell
}

bool _INIFILE::IsLoaded() const {
    return (path_.has_value() || callbackMode_) && text_ != nullptr;
}

INIFILE* _INIFILE::AddRef() {
    ++refs_;
    return this;
}

// Dropping the last reference destroys the object and may therefore write the file.
void _INIFILE::Release() {
    if (--refs_ == 0)
        delete this;
}

// Null for a text that came from memory. The pointer is valid only as long as this object.
const char* _INIFILE::GetFileName() {
    return path_ ? path_->c_str() : nullptr;
}

// From here on nothing is written, not even edits made earlier. It also opens a read-only file to
// SetString, with the changes staying in memory.
void _INIFILE::SetMemoryOnly() {
    memoryOnly_ = true;
}

void _INIFILE::SetScrambled(bool scrambled) {
    if (readOnly_)
        return;
    if (scrambled != scrambled_) {
        // Only the flag changes, as the text in memory stays plain. Marking it dirty makes the
        // next Flush write the new form even without any edit.
        scrambled_ = scrambled;
        dirty_ = true;
    }
}

bool _INIFILE::Flush() {
    if (!dirty_)
        return true;
    // A read-only or memory-only text is never written back, whatever happened to it.
    if (readOnly_ || memoryOnly_ || !text_)
        return true;
    if (length_ >= kIniMaxFileSize)
        return false;
    bool ok = false;
    if (callbackMode_) {
        if (!callback_)
            return false;
        // The buffer itself is scrambled while the callback runs, so the callback must not look up
        // or change keys in this object.
        if (scrambled_)
            IniScramble(text_.get(), length_);
        ok = callback_(userData_, text_.get(), length_);
        if (scrambled_)
            IniScramble(text_.get(), length_);
    } else {
        if (!path_)
            return false;
        FILEHANDLE* handle = fsxOpenReadWrite(path_->c_str());
        if (!handle)
            handle = fsxCreateNew(path_->c_str()); // the file was removed meanwhile
        if (!handle)
            return false;
        HandleGuard guard{handle};
        // This return has to stay ahead of the scrambling, or the text would remain scrambled in
        // memory.
        if (!handle->Seek(0, 0))
            return false;
        if (scrambled_)
            IniScramble(text_.get(), length_);
        std::uint32_t done = 0;
        // SetSize cuts off the rest of a longer old file: when 800 bytes replace 1000, the last
        // 200 would otherwise remain as stray text.
        ok = handle->Write(text_.get(), length_, &done) && done == length_ &&
             handle->SetSize(length_, 0);
        // Done whether or not the write worked, so that lookups find plain text again.
        if (scrambled_)
            IniScramble(text_.get(), length_);
    }
    // After a failure the text stays dirty, and the next Flush tries again.
    if (ok)
        dirty_ = false;
    return ok;
}

// Scans line by line and stops once both the key and the insert position are known. The first
// matching key wins. If a section appears twice, keys are sought in both parts, while the insert
// position is the end of the first.
_INIFILE::KeyHit _INIFILE::FindKey(std::string_view section, std::string_view key) const {
    KeyHit hit;
    const char* text = text_.get();
    const std::size_t length = text ? length_ : 0;
    // An empty section name means the lines before the first header, so the scan starts inside it.
    bool inside = section.empty();
    bool wasInside = inside;
    std::size_t pos = 0;
    while (pos < length && !(hit.found && hit.hasInsert)) {
        const char* lf = static_cast<const char*>(std::memchr(text + pos, '\n', length - pos));
        const std::size_t end = lf ? static_cast<std::size_t>(lf - text) : length;
        const std::size_t next = lf ? end + 1 : length;
        std::size_t first = pos;
        while (first < end && IsBlank(text[first]))
            ++first;
        if (first < end && text[first] == '[') {
            std::string_view line(text + first + 1, end - first - 1);
            const std::size_t close = line.find(']');
            // With a closing bracket the name is taken exactly, blanks included, and text after
            // the bracket is ignored. Without one, the trimmed rest of the line is the name, so
            // "[Main" still opens Main.
            std::string_view name =
                close == std::string_view::npos ? Trim(line) : line.substr(0, close);
            const bool match = SameName(name, section);
            // The first foreign header after the section marks its end, and a new key goes in
            // front of that header.
            if (!match && inside && !hit.hasInsert && wasInside) {
                hit.hasInsert = true;
                hit.insertAt = pos;
            }
            inside = match;
            wasInside = wasInside || match;
        } else if (inside && first < end && text[first] != ';' && !hit.found) {
            std::string_view line(text + pos, end - pos);
            // Only the first '=' splits the line, so "a=b=c" has the value "b=c". Lines without
            // one are skipped, and a ';' counts as a comment only at the start of a line, not
            // after a value.
            const std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && SameName(Trim(line.substr(0, eq)), key)) {
                hit.found = true;
                hit.lineStart = pos;
                hit.lineEnd = next;
                std::size_t vs = pos + eq + 1;
                std::size_t ve = end;
                while (vs < ve && IsSpace(text[vs]))
                    ++vs;
                while (ve > vs && IsSpace(text[ve - 1]))
                    --ve;
                hit.valueStart = vs;
                hit.valueEnd = ve;
            }
        }
        pos = next;
    }
    // The section runs to the end of the text, with no header after it to mark the place.
    if (inside && !hit.hasInsert) {
        hit.hasInsert = true;
        hit.insertAt = length;
    }
    return hit;
}

// True means that the key exists, even if the value was cut to length - 1 bytes or no buffer was
// given.
bool _INIFILE::GetString(const char* section, const char* key, char* buffer, std::uint32_t length) {
    const KeyHit hit = FindKey(OrEmpty(section), OrEmpty(key));
    if (!hit.found)
        return false;
    if (buffer && length > 0) {
        std::size_t n = hit.valueEnd - hit.valueStart;
        if (n > length - 1)
            n = length - 1;
        std::memcpy(buffer, text_.get() + hit.valueStart, n);
        buffer[n] = '\0';
    }
    return true;
}

bool _INIFILE::GetInt(const char* section, const char* key, int* value) {
    char buffer[40];
    if (!GetString(section, key, buffer, sizeof buffer))
        return false;
    // Reads leading digits only: "12abc" gives 12, and text without a number gives 0 while the
    // call still returns true.
    if (value)
        *value = static_cast<int>(std::atol(buffer));
    return true;
}

// Makes room for a text of the needed size, with spare space on top. The buffer may move, so
// pointers into the old one must not be used afterwards. On failure the text is unchanged.
bool _INIFILE::Reserve(std::uint64_t need) {
    if (need <= capacity_)
        return true;
    if (need >= kIniMaxFileSize)
        return false;
    const std::uint32_t capacity = static_cast<std::uint32_t>(need) + kIniSlack;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown)
        return false;
    if (length_)
        std::memcpy(grown.get(), text_.get(), length_);
    text_ = std::move(grown);
    capacity_ = capacity;
    return true;
}

// Replaces a range of the text. The caller must have made sure that the range lies within the text
// and that the result fits the capacity; neither is checked here. The inserted text must not lie
// in this buffer, because the tail moves first.
void _INIFILE::Splice(std::size_t at, std::size_t removed, std::string_view inserted) {
    char* text = text_.get();
    const std::size_t tail = length_ - at - removed;
    // The ranges may overlap, hence memmove. With length 20, 4 bytes removed at 5 and 6 inserted,
    // the 11 bytes from 9 on move to 11 and the length becomes 22.
    std::memmove(text + at + inserted.size(), text + at + removed, tail);
    if (!inserted.empty())
        std::memcpy(text + at, inserted.data(), inserted.size());
    length_ = static_cast<std::uint32_t>(length_ - removed + inserted.size());
}

bool _INIFILE::SetString(const char* section, const char* key, const char* value) {
    if (readOnly_ && !memoryOnly_)
        return false;
    if (!text_)
        return false;
    const std::string_view sec = OrEmpty(section);
    // Built before anything changes. Key and value are trimmed, just as FindKey trims them when
    // reading.
    const std::string line =
        std::string(Trim(OrEmpty(key))) + '=' + std::string(Trim(OrEmpty(value))) + "\r\n";
    const std::uint64_t need =
        std::uint64_t(length_) + sec.size() + line.size() + 6; // 6: room for a new header
    if (!Reserve(need))
        return false;

    const KeyHit hit = FindKey(sec, Trim(OrEmpty(key)));
    std::size_t at = 0, removed = 0;
    std::string inserted;
    if (hit.found) {
        // The whole line is replaced, line break included, so its old indentation and spelling of
        // the key give way to the caller's.
        at = hit.lineStart;
        removed = hit.lineEnd - hit.lineStart;
        inserted = line;
    } else if (hit.hasInsert) {
        // Directly after the section's last line with content, before the blank lines that
        // close it.
        const char* text = text_.get();
        // In "[A]", "x=1", an empty line and "[B]", all ended by CR LF, the insert position is 12.
        // Stepping back over white space gives 8, just after the 1; the line feed at 9 then puts
        // the new line at 10, with the empty line still before "[B]".
        std::size_t p = hit.insertAt;
        while (p > 0 && IsSpace(text[p - 1]))
            --p;
        if (p > 0) {
            const void* lf = std::memchr(text + p, '\n', hit.insertAt - p);
            if (lf)
                p = static_cast<const char*>(lf) - text + 1;
            else
                inserted = "\r\n"; // the last line has no line break of its own yet
        }
        at = p;
        inserted += line;
    } else {
        at = length_;
        // The leading line break ends an unfinished last line or else leaves an empty line before
        // the new header. With the brackets and the break after them it makes up the 6 bytes
        // reserved above.
        inserted = "\r\n[" + std::string(sec) + "]\r\n" + line;
    }
    // The text must stay loadable: a file that reached the limit would be refused next time.
    if (std::uint64_t(length_) - removed + inserted.size() >= kIniMaxFileSize)
        return false;
    // Splice does not check the capacity, so this must hold before it runs.
    if (std::uint64_t(length_) - removed + inserted.size() > capacity_)
        return false;
    Splice(at, removed, inserted);
    if (!memoryOnly_)
        dirty_ = true;
    return true;
}

bool _INIFILE::SetInt(const char* section, const char* key, int value) {
    // The longest value, -2147483648, takes 11 characters and a terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return SetString(section, key, buffer);
}

bool _INIFILE::DeleteKey(const char* section, const char* key) {
    const KeyHit hit = FindKey(OrEmpty(section), OrEmpty(key));
    if (!hit.found)
        return false;
    // Removes the line with its break but leaves the section header, even if the section is now
    // empty. If the key occurs again further down, the next lookup finds that one.
    Splice(hit.lineStart, hit.lineEnd - hit.lineStart, {});
    // The edit stays in memory for a read-only or memory-only file: it is never written.
    if (!readOnly_ && !memoryOnly_)
        dirty_ = true;
    return true;
}

namespace {

// Takes over the handle and releases it on every path, also when the path is null. The loaded
// object keeps only the path, so the file is not held open between loading and Flush.
INIFILE* LoadThrough(const char* path, FILEHANDLE* handle, bool readOnly) {
    HandleGuard guard{handle};
    if (!path || !handle)
        return nullptr;
    auto* file = new (std::nothrow) _INIFILE(path, handle, readOnly);
    if (file && !file->IsLoaded()) {
        file->Release();
        return nullptr;
    }
    return file;
}

} // namespace

// Opens for writing although loading only reads, so a file that cannot be written is refused now
// and not at the first Flush.
INIFILE* IniFileOpen(const char* path) {
    return LoadThrough(path, path ? fsxOpenReadWrite(path) : nullptr, false);
}

INIFILE* IniFileOpenReadOnly(const char* path) {
    return LoadThrough(path, path ? fsxOpenReadOnly(path) : nullptr, true);
}

// Fails when the file exists. A new file has size 0 and loads as an empty text.
INIFILE* IniFileCreate(const char* path) {
    return LoadThrough(path, path ? fsxCreateNew(path) : nullptr, false);
}

// The callback receives the finished text on each write, together with userData, in scrambled form
// if the text came that way. Without a callback, Flush fails once there is an edit to write.
INIFILE* IniFileFromMemory(const void* text, std::size_t length, INIWRITECALLBACK callback,
                           void* userData) {
    auto* file = new (std::nothrow) _INIFILE(text, length, callback, userData);
    if (file && !file->IsLoaded()) {
        file->Release();
        return nullptr;
    }
    return file;
}
