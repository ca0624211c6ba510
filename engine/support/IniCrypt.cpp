/*
 * Gives one INI file a typed interface on string-class names and values, by converting names to
 * 8-bit text and passing the work to an INIFILE. The object holds one reference to that file from
 * Open until Close and notes whether a setter was called, so that Close knows whether to flush.
 * Numbers other than int, truth values and doubles travel as text through GetString and SetString.
 * With no file attached, getters and setters return false.
 */
#include "engine/support/IniCrypt.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/IniFile.h"

namespace {

// Names reach the INI file as their 8-bit form in the string's own kind; the string's cache
// is changed, so a copy of the caller's string does the work.
struct Ansi {
    // The pointer from get() belongs to the copy held here, so the Ansi object must outlive the
    // call that uses it. That is why callers keep it in a named variable.
    explicit Ansi(const JTString& s) : copy(s) {}
    const char* get() { return copy.CStr(); }
    JTString copy;
};

// The buffer that a value is read through, as the definition files always had it.
constexpr int kValueBuffer = 512;

} // namespace

// A failed write goes unnoticed here; call Close() first where the result matters.
IniCrypt::~IniCrypt() {
    if (file_)
        Close();
}

bool IniCrypt::Open(const JTString& path, bool create, bool scramble) {
    if (file_)
        Close();
    Ansi name(path);
    const char* p = name.get();
    if (!p)
        return false;
    if (create) {
        // IniFileCreate refuses a path that already exists, so the old file has to go first.
        fsxDelete(p); // a missing file is fine
        file_ = IniFileCreate(p);
        if (file_)
            file_->SetScrambled(scramble);
    } else {
        // The scramble argument has no effect here, as the form is recognised from the file's
        // content.
        file_ = IniFileOpen(p);
    }
    modified_ = false;
    return file_ != nullptr;
}

bool IniCrypt::Close() {
    if (!file_)
        return true;
    // Flush comes before Release because only Flush reports whether the write worked. The file's
    // destructor flushes as well, but drops the result.
    const bool ok = modified_ ? file_->Flush() : true;
    file_->Release();
    file_ = nullptr;
    modified_ = false;
    return ok;
}

bool IniCrypt::IsScrambled() const {
    return file_ && file_->IsScrambled();
}

bool IniCrypt::GetString(const JTString& section, const JTString& key, JTString& value) {
    if (!file_)
        return false;
    Ansi s(section), k(key);
    char* buffer = value.GetBuffer(kValueBuffer, 0);
    // Values longer than 511 bytes are cut, since one place in the buffer goes to the terminator.
    const bool found = buffer && file_->GetString(s.get(), k.get(), buffer, kValueBuffer);
    value.ReleaseBuffer(-1);
    return found;
}

bool IniCrypt::SetString(const JTString& section, const JTString& key, const JTString& value) {
    if (!file_)
        return false;
    // Set even if the change is then refused; that costs nothing, because Flush returns at once
    // when the text is unchanged.
    modified_ = true;
    Ansi s(section), k(key), v(value);
    return file_->SetString(s.get(), k.get(), v.get());
}

bool IniCrypt::GetInt(const JTString& section, const JTString& key, int& value) {
    if (!file_)
        return false;
    Ansi s(section), k(key);
    return file_->GetInt(s.get(), k.get(), &value);
}

bool IniCrypt::SetInt(const JTString& section, const JTString& key, int value) {
    if (!file_)
        return false;
    modified_ = true;
    Ansi s(section), k(key);
    return file_->SetInt(s.get(), k.get(), value);
}

bool IniCrypt::GetULong(const JTString& section, const JTString& key, unsigned long& value) {
    JTString text;
    if (!GetString(section, key, text))
        return false;
    const unsigned long number = text.ToULong();
    // A number of 0 may also come from text that is no number, so it is accepted only for the text
    // "0". In the refused case value keeps its old content. GetInt makes no such check.
    if (number == 0 && !(text == u"0"))
        return false;
    value = number;
    return true;
}

bool IniCrypt::SetULong(const JTString& section, const JTString& key, unsigned long value) {
    return SetString(section, key, JTString(value));
}

bool IniCrypt::GetBool(const JTString& section, const JTString& key, bool& value) {
    JTString text;
    if (!GetString(section, key, text))
        return false;
    // Any other text gives false as the value, while the return value still says that the key was
    // found.
    value = text == u"TRUE";
    return true;
}

bool IniCrypt::SetBool(const JTString& section, const JTString& key, bool value) {
    return SetString(section, key, JTString(value ? u"TRUE" : u"FALSE"));
}

bool IniCrypt::GetDouble(const JTString& section, const JTString& key, double& value) {
    JTString text;
    if (!GetString(section, key, text))
        return false;
    value = text.ToDouble();
    return true;
}

bool IniCrypt::SetDouble(const JTString& section, const JTString& key, double value) {
    return SetString(section, key, JTString(value));
}
