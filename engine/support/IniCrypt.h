#pragma once
// Typed access to one INI file with string-class names and values; the definition files are
// written and read through it, always scrambled (which only keeps them out of text editors).

#include "engine/support/JTString.h"

class INIFILE;

class IniCrypt {
public:
    IniCrypt() = default;
    IniCrypt(const IniCrypt&) = delete;
    IniCrypt& operator=(const IniCrypt&) = delete;
    // Closes an attached file; a modified one is written back.
    virtual ~IniCrypt();

    // create: replaces any file of that path by a new one, scrambled as asked; otherwise opens
    // the existing file in the form it has. True when a file is attached.
    bool Open(const JTString& path, bool create, bool scramble);
    // Writes a modified file back and detaches it; the result of that write.
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }
    bool IsScrambled() const;

    // Each getter is true when the key was found; a missing key leaves the output as it was.
    bool GetString(const JTString& section, const JTString& key, JTString& value);
    bool SetString(const JTString& section, const JTString& key, const JTString& value);
    bool GetInt(const JTString& section, const JTString& key, int& value);
    bool SetInt(const JTString& section, const JTString& key, int value);
    // A 0 counts only when the text is exactly "0".
    bool GetULong(const JTString& section, const JTString& key, unsigned long& value);
    bool SetULong(const JTString& section, const JTString& key, unsigned long value);
    // True only for the exact text "TRUE".
    bool GetBool(const JTString& section, const JTString& key, bool& value);
    bool SetBool(const JTString& section, const JTString& key, bool value);
    bool GetDouble(const JTString& section, const JTString& key, double& value);
    bool SetDouble(const JTString& section, const JTString& key, double value);

private:
    INIFILE* file_ = nullptr;
    bool modified_ = false;
};
