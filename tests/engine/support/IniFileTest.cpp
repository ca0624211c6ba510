/*
 * Tests the INI text engine at three levels: lookups and edits on text held in memory, files
 * opened from the test drive, and memory files that hand their text to a callback. Edits change
 * the text in memory; a flush or the release of the last reference passes it on, scrambled if the
 * file is in that state. Disk checks therefore sit after the block that owns the file pointer, or
 * after an explicit flush or reset. Read-only and memory-only files go through the same calls but
 * must leave the disk as it was.
 */
#include "engine/support/IniFile.h"

#include "engine/support/IniScrambler.h"
#include "tests/engine/support/IniTestFiles.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace initest;

namespace {

class IniFileTest : public WithFreshDriveC {};

// With no callback and no user pointer, edits stay in memory. The result is null if the text is
// refused, hence the assertions in the callers.
IniFilePtr FromText(const std::string& text) {
    return IniFilePtr(IniFileFromMemory(text.data(), text.size(), nullptr, nullptr));
}

// The downcast is unchecked and relies on the object really being an _INIFILE. The result is a
// copy, so a text taken before an edit can be compared with the one after it.
std::string TextOf(INIFILE* file) {
    return std::string(static_cast<_INIFILE*>(file)->Text());
}

// Works in place on its by-value copy, so the caller's text stays plain and the length does not
// change.
std::string Scrambled(std::string text) {
    IniScramble(text.data(), text.size());
    return text;
}

// One lookup and its outcome; value is compared only when found is true.
struct LookupCase {
    const char* text;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

TEST_F(IniFileTest, LookupFollowsTheTextRules) {
    // In the row with a repeated section, [A] holds only k, so the search for j must pass over j=2
    // in [B] and go on into [a], which gives 3. Stopping at the end of the first matching section
    // would miss it.
    const std::vector<LookupCase> cases = {
        {"a=1\r\n[S]\r\na=2\r\n", "", "a", true, "1"}, // before any header
        {"a=1\r\n[S]\r\na=2\r\n", "S", "a", true, "2"},
        {"[Sec]\nk=v\n", "sec", "K", true, "v"},   // names without case
        {"[ Sec ]\nk=v\n", "Sec", "k", false, ""}, // blanks belong to the name
        {"[ Sec ]\nk=v\n", " Sec ", "k", true, "v"},
        {"[S]\n  key  =  some value \r\n", "S", "key", true, "some value"},
        {"[S]\n;k=1\nk=2\n", "S", "k", true, "2"}, // comment skipped
        {"[S]\n  ; k=1\n", "S", "k", false, ""},
        {"[S]\nk\nk=3\n", "S", "k", true, "3"},   // line without '='
        {"[S]\nk=1\nk=2\n", "S", "k", true, "1"}, // first one counts
        {"[S]\nk=a=b\n", "S", "k", true, "a=b"},  // first '=' splits
        {"[S]\nk=\n", "S", "k", true, ""},
        {"[S]x\nk=1\n", "S", "k", true, "1"},                    // name ends at ']'
        {"[A]\nk=1\n[B]\nj=2\n[a]\nj=3\n", "A", "j", true, "3"}, // section seen twice
        {"[S]\nk=1", "S", "k", true, "1"},                       // no final line break
        {"", "", "k", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.section + " / " + c.key);
        auto ini = FromText(c.text);
        ASSERT_TRUE(ini);
        // The marker text shows that a failed lookup writes nothing, not even a terminator.
        char buffer[64] = "untouched";
        EXPECT_EQ(ini->GetString(c.section, c.key, buffer, sizeof buffer), c.found);
        EXPECT_STREQ(buffer, c.found ? c.value : "untouched");
        // A null buffer of size 0 asks only whether the key exists and must give the same answer.
        EXPECT_EQ(ini->GetString(c.section, c.key, nullptr, 0), c.found);
    }
}

TEST_F(IniFileTest, GetStringCutsToTheBufferAndGetIntReadsDecimal) {
    auto ini = FromText("[S]\nlong=abcdef\nn= -42xyz\n");
    char buffer[4];
    // Four bytes hold three characters and the terminator, so "abcdef" becomes "abc"; cutting
    // still counts as success.
    EXPECT_TRUE(ini->GetString("S", "long", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    int n = 7;
    // The blank after '=' is skipped and reading stops at the 'x', so " -42xyz" gives -42.
    EXPECT_TRUE(ini->GetInt("S", "n", &n));
    EXPECT_EQ(n, -42);
    n = 7;
    EXPECT_FALSE(ini->GetInt("S", "missing", &n));
    EXPECT_EQ(n, 7);
}

// One edit and the complete text expected after it. Section and value may be null, but key may
// not, because the trace message builds a string from it.
struct EditCase {
    const char* text;
    const char* section;
    const char* key;
    const char* value;
    const char* expected;
};

TEST_F(IniFileTest, SetStringPlacesTheKeyLine) {
    // Written lines end in \r\n even among lines that end in \n, so "[S]\nk=1\nj=2\n" comes out
    // with mixed breaks. A new section header gets a \r\n in front: this ends the open line in
    // "[S]\r\na=1", and in an empty text it leaves a blank first line.
    const std::vector<EditCase> cases = {
        // replaces the whole old line, whatever its line break was
        {"[S]\nk=1\nj=2\n", "S", "k", "x", "[S]\nk=x\r\nj=2\n"},
        {"[S]\nk=1", "S", "k", "x", "[S]\nk=x\r\n"},
        // after the section's last key, before the blank lines that close it
        {"[S]\r\na=1\r\n\r\n\r\n[T]\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n\r\n\r\n[T]\r\n"},
        {"[S]\r\na=1\r\n", "s", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        {"[S]\r\na=1", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        {"[S]\r\n", "S", "b", "2", "[S]\r\nb=2\r\n"},
        // a missing section starts on a line of its own
        {"[S]\r\na=1", "T", "b", "2", "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
        {"", "T", "b", "2", "\r\n[T]\r\nb=2\r\n"},
        // the empty section is the text before the first header
        {"x=1\r\n\r\n[S]\r\n", "", "y", "2", "x=1\r\ny=2\r\n\r\n[S]\r\n"},
        {"[S]\r\n", nullptr, "y", "2", "y=2\r\n[S]\r\n"},
        // key and value lose surrounding blanks; null counts as empty
        {"", "T", "  k \t", "  v  ", "\r\n[T]\r\nk=v\r\n"},
        {"[T]\r\n", "T", "k", nullptr, "[T]\r\nk=\r\n"},
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, so a null section is named
        // explicitly.
        SCOPED_TRACE(std::string(c.text) + " / " + (c.section ? c.section : "(null)") + " / " +
                     c.key);
        auto ini = FromText(c.text);
        ASSERT_TRUE(ini);
        EXPECT_TRUE(ini->SetString(c.section, c.key, c.value));
        EXPECT_EQ(TextOf(ini.get()), c.expected);
    }
}

TEST_F(IniFileTest, DeleteKeyRemovesTheWholeLine) {
    auto ini = FromText("[S]\r\na=1\r\nb=2\r\n");
    EXPECT_TRUE(ini->DeleteKey("s", "A"));
    EXPECT_EQ(TextOf(ini.get()), "[S]\r\nb=2\r\n");
    // The key is already gone, so a second delete reports false.
    EXPECT_FALSE(ini->DeleteKey("S", "a"));
    EXPECT_TRUE(ini->SetInt("S", "n", -17));
    int n = 0;
    EXPECT_TRUE(ini->GetInt("S", "n", &n));
    EXPECT_EQ(n, -17);
}

TEST_F(IniFileTest, LoadLimitIs59999Bytes) {
    // The header is 7 bytes, so 59992 fill characters make a file of exactly 59999 bytes, the
    // largest accepted; one more byte is refused.
    const std::string header = "[S]\r\nk=";
    WriteHost("limit59999.ini", header + std::string(59999 - header.size(), 'x'));
    WriteHost("limit60000.ini", header + std::string(60000 - header.size(), 'x'));
    IniFilePtr small(IniFileOpenReadOnly(WinPath("limit59999.ini").c_str()));
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->GetString("S", "k", nullptr, 0));
    // A refused open returns a null raw pointer, so there is nothing to release here or in the
    // checks below.
    EXPECT_FALSE(IniFileOpenReadOnly(WinPath("limit60000.ini").c_str()));
    EXPECT_FALSE(IniFileOpen(WinPath("limit60000.ini").c_str()));
    EXPECT_FALSE(IniFileOpen(WinPath("missing.ini").c_str()));
    const std::string big(60000, 'x');
    // The limit holds for text given from memory as well as for files.
    EXPECT_FALSE(IniFileFromMemory(big.data(), big.size(), nullptr, nullptr));
}

TEST_F(IniFileTest, AnEditThatWouldReachTheLimitIsRefusedAndTheFileKept) {
    // 7 bytes of header, 59000 of value and 2 of line break make 59009.
    const std::string original = "[S]\r\nk=" + std::string(59000, 'x') + "\r\n";
    WriteHost("grow.ini", original);
    {
        IniFilePtr ini(IniFileOpen(WinPath("grow.ini").c_str()));
        ASSERT_TRUE(ini);
        // 59009 + 984 bytes: still below the limit.
        const std::string fits(980, 'y');
        // The new line is "a=", 980 characters and a line break, 984 bytes, which brings the text
        // to 59993.
        EXPECT_TRUE(ini->SetString("S", "a", fits.c_str()));
        const std::string before = TextOf(ini.get());
        EXPECT_LT(before.size(), 60000u);
        // Another 204 bytes would make 60197, so the edit is refused and the text must stay
        // exactly as it was.
        EXPECT_FALSE(ini->SetString("S", "b", std::string(200, 'z').c_str()));
        EXPECT_EQ(TextOf(ini.get()), before);
        // Replacing a key must check the size before the old line is removed; otherwise a refused
        // edit would lose the previous value.
        EXPECT_FALSE(ini->SetString("S", "k", std::string(60000, 'z').c_str()));
        EXPECT_EQ(TextOf(ini.get()), before);
    }
    // What was written loads again.
    IniFilePtr again(IniFileOpenReadOnly(WinPath("grow.ini").c_str()));
    ASSERT_TRUE(again);
    // The refused edits do not spoil the accepted one: releasing the file wrote key a, and b never
    // reached the disk.
    EXPECT_TRUE(again->GetString("S", "a", nullptr, 0));
    EXPECT_FALSE(again->GetString("S", "b", nullptr, 0));
}

TEST_F(IniFileTest, ReadOnlyAndMemoryOnlyFilesAreNeverWritten) {
    const std::string original = "[S]\r\na=1\r\nb=2\r\n";
    WriteHost("ro.ini", original);
    {
        IniFilePtr ini(IniFileOpenReadOnly(WinPath("ro.ini").c_str()));
        ASSERT_TRUE(ini);
        EXPECT_FALSE(ini->SetString("S", "c", "3"));
        // Unlike SetString, DeleteKey reports success on a read-only file; the comparison after
        // the block shows that the disk is unaffected.
        EXPECT_TRUE(ini->DeleteKey("S", "a"));
        // Switching to scrambled is ignored on a read-only file, and the flush below succeeds
        // without writing.
        ini->SetScrambled(true);
        EXPECT_FALSE(ini->IsScrambled());
        EXPECT_TRUE(ini->Flush());
    }
    EXPECT_EQ(ReadHost("ro.ini"), original);
    {
        IniFilePtr ini(IniFileOpenReadOnly(WinPath("ro.ini").c_str()));
        // Memory-only mode lifts the refusal seen above: SetString now works although the file was
        // opened read-only.
        ini->SetMemoryOnly();
        EXPECT_TRUE(ini->SetString("S", "c", "3"));
        EXPECT_TRUE(ini->GetString("S", "c", nullptr, 0));
        EXPECT_TRUE(ini->DeleteKey("S", "b"));
    }
    EXPECT_EQ(ReadHost("ro.ini"), original);
    WriteHost("mem.ini", original);
    {
        IniFilePtr ini(IniFileOpen(WinPath("mem.ini").c_str()));
        ASSERT_TRUE(ini);
        EXPECT_TRUE(ini->SetString("S", "a", "changed")); // dirty before memory-only
        // The switch also covers edits made earlier, so the pending "changed" must not be written
        // when the file is released.
        ini->SetMemoryOnly();
        EXPECT_TRUE(ini->DeleteKey("S", "b"));
    }
    EXPECT_EQ(ReadHost("mem.ini"), original);
}

TEST_F(IniFileTest, WritableFileIsWrittenBackAndTruncated) {
    // The file starts at 120 bytes and ends at 22. If writing did not truncate, 98 bytes of the
    // old contents would remain behind the new text.
    WriteHost("rw.ini", "[S]\r\nlongkey=" + std::string(100, 'v') + "\r\nb=2\r\n");
    {
        IniFilePtr ini(IniFileOpen(WinPath("rw.ini").c_str()));
        ASSERT_TRUE(ini);
        EXPECT_STREQ(ini->GetFileName(), WinPath("rw.ini").c_str());
        EXPECT_TRUE(ini->DeleteKey("S", "longkey"));
        EXPECT_TRUE(ini->SetString("T", "c", "3"));
    }
    // The text already ended in a line break, so the one put before the new [T] header shows up as
    // a blank line.
    EXPECT_EQ(ReadHost("rw.ini"), "[S]\r\nb=2\r\n\r\n[T]\r\nc=3\r\n");
    // A file removed while open is made again.
    IniFilePtr ini(IniFileOpen(WinPath("rw.ini").c_str()));
    std::filesystem::remove(HostPath("rw.ini"));
    EXPECT_TRUE(ini->SetString("S", "b", "4"));
    // The flush writes the whole text from memory, so [T] comes back too although only b was
    // edited.
    EXPECT_TRUE(ini->Flush());
    EXPECT_EQ(ReadHost("rw.ini"), "[S]\r\nb=4\r\n\r\n[T]\r\nc=3\r\n");
}

TEST_F(IniFileTest, CreateRefusesAnExistingFile) {
    WriteHost("exists.ini", "");
    // Even an empty existing file blocks creation.
    EXPECT_FALSE(IniFileCreate(WinPath("exists.ini").c_str()));
    IniFilePtr ini(IniFileCreate(WinPath("new.ini").c_str()));
    ASSERT_TRUE(ini);
    EXPECT_TRUE(ini->SetString("S", "k", "v"));
    // Dropping the last reference writes the file, so this must come before the disk is read.
    ini.reset();
    EXPECT_EQ(ReadHost("new.ini"), "\r\n[S]\r\nk=v\r\n");
}

TEST_F(IniFileTest, ScrambledFilesStayScrambledOnDisk) {
    const std::string plain = "[Secret]\r\nPassword=hunter2\r\n";
    {
        IniFilePtr ini(IniFileCreate(WinPath("scr.ini").c_str()));
        ASSERT_TRUE(ini);
        ini->SetScrambled(true);
        EXPECT_TRUE(ini->SetString("Secret", "Password", "hunter2"));
    }
    std::string disk = ReadHost("scr.ini");
    // Comparing with the scrambled form of the whole text shows that headers, keys and line breaks
    // are covered along with the values.
    EXPECT_EQ(disk, Scrambled("\r\n" + plain));
    EXPECT_EQ(disk.find("Password"), std::string::npos);
    EXPECT_EQ(disk.find("hunter2"), std::string::npos);
    // The plain text begins with '\r', whose top bit is clear, so a set top bit marks the first
    // byte as changed.
    EXPECT_NE(static_cast<unsigned char>(disk[0]) & 0x80, 0);
    {
        IniFilePtr ini(IniFileOpen(WinPath("scr.ini").c_str()));
        ASSERT_TRUE(ini);
        // Nothing was passed to say so: the state is found from the contents, and the later write
        // must keep it so that the added key is not stored in plain form.
        EXPECT_TRUE(ini->IsScrambled());
        char buffer[32];
        EXPECT_TRUE(ini->GetString("secret", "password", buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "hunter2");
        EXPECT_TRUE(ini->SetString("Secret", "Other", "swordfish"));
    }
    disk = ReadHost("scr.ini");
    EXPECT_EQ(disk.find("swordfish"), std::string::npos);
    EXPECT_EQ(disk, Scrambled("\r\n" + plain + "Other=swordfish\r\n"));
    {
        // Back to plain text on request.
        IniFilePtr ini(IniFileOpen(WinPath("scr.ini").c_str()));
        // No key is edited here; changing the scrambled state alone is enough to have the file
        // rewritten on release.
        ini->SetScrambled(false);
    }
    EXPECT_EQ(ReadHost("scr.ini"), "\r\n" + plain + "Other=swordfish\r\n");
}

TEST_F(IniFileTest, WrittenFilesReadByAnotherParser) {
    {
        IniFilePtr ini(IniFileCreate(WinPath("other.ini").c_str()));
        ASSERT_TRUE(ini);
        EXPECT_TRUE(ini->SetString("Disk1", "Size", "2048"));
        EXPECT_TRUE(ini->SetString("ImageCreation", "Path", "C:\\img\\a b.jti"));
        EXPECT_TRUE(ini->SetString("Disk1", "Label", " two words "));
        EXPECT_TRUE(ini->SetString("ImageCreation", "Expr", "a=b"));
        // Replaces the line where it stands, so Size stays ahead of Label although it was set
        // last.
        EXPECT_TRUE(ini->SetString("Disk1", "Size", "4096"));
        EXPECT_TRUE(ini->DeleteKey("ImageCreation", "Expr"));
    }
    std::string out;
    // Interpolation is off so that '%' would have no special meaning, and optionxform=str stops
    // configparser from lowering the key names. The script uses only single quotes inside because
    // the shell command wraps it in double quotes.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "print(';'.join(s+'.'+k+'='+v for s in c.sections() for k,v in c[s].items()))\n";
    ASSERT_EQ(
        jttest::RunCommand("python3 -c \"" + script + "\" '" + HostPath("other.ini") + "'", &out),
        0)
        << out;
    // Sections and keys come in file order. Label has lost its outer blanks, and the deleted Expr
    // is absent.
    EXPECT_EQ(out, "Disk1.Size=4096;Disk1.Label=two words;ImageCreation.Path=C:\\img\\a b.jti\n");
}

// Receives the text of a memory file. It keeps only the latest text but counts the calls, so an
// unwanted extra write shows up. Its address is the callback's user pointer, so it must outlive
// the file, which may still call it on release.
struct Sink {
    std::string written;
    int calls = 0;
    // Being static, it fits a plain function pointer; the object comes back through user.
    static bool Write(void* user, const char* text, std::uint32_t length) {
        auto* self = static_cast<Sink*>(user);
        self->written.assign(text, length);
        ++self->calls;
        return true;
    }
};

TEST_F(IniFileTest, MemoryFileHandsItsTextToTheCallback) {
    Sink sink;
    const std::string stored = Scrambled("[S]\r\nk=1\r\n");
    {
        IniFilePtr ini(IniFileFromMemory(stored.data(), stored.size(), &Sink::Write, &sink));
        ASSERT_TRUE(ini);
        EXPECT_EQ(ini->GetFileName(), nullptr);
        EXPECT_TRUE(ini->IsScrambled());
        EXPECT_TRUE(ini->Flush());
        EXPECT_EQ(sink.calls, 0); // nothing changed yet
        EXPECT_TRUE(ini->SetString("S", "k", "2"));
        // The callback must get scrambled bytes while the text in memory ends up plain again, or
        // later lookups would fail.
        EXPECT_TRUE(ini->Flush());
        EXPECT_EQ(sink.calls, 1);
        EXPECT_EQ(TextOf(ini.get()), "[S]\r\nk=2\r\n"); // unscrambled again in memory
    }
    // The flush cleared the pending change, so releasing the file must not call the callback a
    // second time.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.written, Scrambled("[S]\r\nk=2\r\n"));
}

TEST_F(IniFileTest, ReferencesKeepTheFileAlive) {
    WriteHost("refs.ini", "[S]\r\n");
    // A raw pointer is used so that the test controls every reference itself; opening gives the
    // first one.
    INIFILE* ini = IniFileOpen(WinPath("refs.ini").c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->AddRef(), ini);
    EXPECT_TRUE(ini->SetString("S", "k", "v"));
    ini->Release();
    EXPECT_EQ(ReadHost("refs.ini"), "[S]\r\n"); // still open: not yet written
    // The last reference writes the edit and ends the file, so ini must not be used after this.
    ini->Release();
    EXPECT_EQ(ReadHost("refs.ini"), "[S]\r\nk=v\r\n");
}

} // namespace
