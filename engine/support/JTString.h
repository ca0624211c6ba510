#pragma once
// The string class of the engine's support code and the definition model: UTF-16 text shared
// between copies and copied before a change, with a cached 8-bit form in one code-page kind.
// 8-bit text is converted through the engine's code-page tables, never through the host.

#include "engine/support/SmartPtr.h"

#include <cstddef>
#include <memory>

class JTString {
public:
    // One block of wide text: zero-terminated, length without and capacity with the terminator.
    struct UniData {
        char16_t* text = nullptr;
        int length = 0;
        int capacity = 0;
        UniData() = default;
        UniData(const UniData&) = delete;
        UniData& operator=(const UniData&) = delete;
        ~UniData() { delete[] text; }
    };

    // One character of a string: indices outside the text read as 0; an assignment stores the
    // character through SetAt.
    struct CharRef {
        JTString* string;
        int index;
        operator char16_t() const { return string->GetAt(index); }
        CharRef& operator=(char16_t c) {
            SetAt(*string, index, c);
            return *this;
        }
    };

    // Code-page kinds a string may carry (those of the code-page tables).
    static constexpr short kKindWin = 2;
    static constexpr short kKindUcs2 = 7;

    JTString() = default;
    JTString(const JTString& other);
    // At most the first n characters when n > 0; null gives no text.
    JTString(const char16_t* text, int n = 0);
    // Converted from the kind (0: 2), which becomes the string's own; at most n bytes when n > 0.
    JTString(const char* text, int n = 0, short kind = 0);
    // count copies of the character; count below 1 gives no text.
    JTString(char c, int count, short kind = 0);
    explicit JTString(long value);
    explicit JTString(unsigned long value);
    explicit JTString(int value) : JTString(static_cast<long>(value)) {}
    explicit JTString(unsigned value) : JTString(static_cast<unsigned long>(value)) {}
    // General format with 40 significant digits.
    explicit JTString(double value);
    virtual ~JTString();

    // Assignments and appends are ignored while a buffer is handed out (GetBufferState() >= 2).
    JTString& operator=(const JTString& other);
    JTString& operator=(const char16_t* text) { return AssignWide(text); }
    JTString& operator=(const char* text) { return AssignAnsi(text, kKindWin); }
    JTString& AssignWide(const char16_t* text);
    JTString& AssignAnsi(const char* text, short kind);
    JTString& AssignAnsiRange(const char* first, const char* last, short kind);
    JTString& AssignWideRange(const char16_t* first, const char16_t* last);
    JTString& operator+=(const char16_t* text);
    JTString& operator+=(const char* text);
    JTString& operator+=(char c);
    JTString& operator+=(const JTString& other);
    friend JTString operator+(const JTString& a, const JTString& b);

    // Null when the string has no text.
    const char16_t* WStr() const;
    int GetLength() const;
    bool HasText() const { return WStr() != nullptr; }
    char16_t GetAt(int index) const;
    char16_t operator[](int index) const { return GetAt(index); }
    CharRef operator[](int index) { return {this, index}; }
    // Stores c at index. A negative index, a string without text or one whose 8-bit buffer is
    // handed out stays as it is; an index at or past the end extends the text with blanks;
    // when memory runs out nothing changes.
    static void SetAt(JTString& string, int index, char16_t c);
    // The 8-bit form in the kind (0: 2), cached until the text changes.
    const char* GetAnsi(short kind);
    const char* CStr();
    char FirstAnsiChar();
    short GetKind() const { return kind_; }

    int ToInt() const;
    unsigned long ToULong() const;
    double ToDouble() const;

    bool operator==(const JTString& other) const;
    bool operator==(const char16_t* text) const;
    bool operator!=(const JTString& other) const { return !(*this == other); }
    int Compare(const JTString& other) const;

    JTString Left(int n) const { return Mid(0, n); }
    JTString Mid(int start, int n) const;
    JTString Right(int n) const;
    JTString& MakeLower();
    JTString ToLower() const;
    // Index of the first occurrence at or after start, or -1; a bound above 0 limits where a
    // match may begin.
    int Find(const JTString& pattern, int start = 0, bool matchCase = true, int bound = 0) const;
    int Replace(int pos, int len, const JTString& text);
    JTString& ReplaceAll(const JTString& pattern, const JTString& replacement, bool matchCase,
                         int* count = nullptr);

    // Hands out a writable 8-bit buffer of at least n + 1 bytes (kind 0: the own kind); the
    // string reads as the buffer until ReleaseBuffer rebuilds the text from it.
    char* GetBuffer(int n, short kind);
    void ReleaseBuffer(int newLength);
    // 0: no buffer out; 1: locked without a buffer (its allocation failed); 2: buffer out.
    int GetBufferState() const;

private:
    bool IsLocked() const { return data_.GetCount() == -1; }
    bool Frozen() const { return GetBufferState() >= 2; }
    void MakeUnique();
    void FreeAnsi();
    // Replaces the holder by a new block with a copy of the text (none for null).
    void SetWide(const char16_t* text, std::size_t length);
    void SetFromAnsi(const char* text, std::size_t length, short kind);
    void Append(const char16_t* text, std::size_t length);

    SmartPtr<UniData> data_;
    std::unique_ptr<char[]> ansi_;
    std::size_t ansiSize_ = 0; // bytes allocated for the cached form
    short kind_ = kKindWin;
    short ansiKind_ = 0;
};
