// The explorer's command-line parsing of the engine switches, its usage text and what the engine
// wrapper does with the result (both logs named by ERR and LOG).

#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "explorer/engine/EngineF6.h"
#include "explorer/ui/UIInterface.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Feeds command lines to the switch parser and checks the message, the kind of result and the
// values kept, then how the engine wrapper acts on them. Kind 0 is a good line, 1 a request for
// help, 2 a faulty switch and 4 a text that is no switch. The wrapper turns these into its own
// codes, such as 4 for a faulty switch and 12 for help, and opens the logs. Parser and logs are
// globals, so Init comes before parsing and the logs are closed after each test.
class SwitchParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = jttest::MakeTempDir("parse");
        jttest::UseMachineProfile(tabletest::ProfileText({}, jttest::MakeTempDir("drive_c"), "") +
                                  "[drive L]\nfolder = " + folder_ + "\n");
        engine_ = std::make_unique<EngineF6>();
        ASSERT_EQ(engine_->Init(2, 2), 0u);
    }
    // The logs outlive the fixture's members, so they are closed here before the next test names
    // its own.
    void TearDown() override {
        ResultLog().Close();
        ErrorFile().Close();
    }
    // The parser over the program path and the given texts.
    std::string Parse(std::vector<const char*> texts, std::uint32_t* kind) {
        // The first text is taken as the program and not parsed, so a path is put in front of the
        // switches.
        texts.insert(texts.begin(), "C:\\JTKOVA32.EXE");
        return g_EngineSwitches->ParseCommandLine(static_cast<int>(texts.size()), texts.data(),
                                                  kind);
    }
    // One wrapper at a time holds the engine globals.
    std::unique_ptr<EngineF6> engine_;
    // Host folder behind drive L, so a log named L:\err.txt is found as err.txt in here.
    std::string folder_;
};

TEST_F(SwitchParserTest, SwitchesAndTheirValues) {
    struct Row {
        std::vector<const char*> texts;
        std::uint32_t kind;
        const char* message; // code page 1252
    };
    // The first faulty switch decides the message, as /XYZ before a repeated /CAS shows. The clash
    // of CBS and NBS is only reported once every text has been read, so a faulty /CASx after them
    // wins. Values follow the C rules: 010 is octal 8 and exceeds 7, and a number too large for
    // the type is reported as above 7, not as malformed.
    const Row rows[] = {
        {{"/lvl:5"}, 0, ""},
        {{"/DBG"}, 0, ""},
        {{"/DBG=depura.log"}, 0, ""},
        {{"/DBG:"}, 0, ""},
        {{"/LVL=8"},
         2,
         "El modificador LVL requiere un valor <N\xfamero> que puede ser 7 o inferior."},
        {{"/LVL=7"}, 0, ""},
        {{"/OVI=0x7"}, 0, ""},
        {{"/OVI=09"}, 0, ""}, // octal reading stops at the 9: 0
        {{"/OVI=010"},
         2,
         "El modificador OVI requiere un valor <N\xfamero> que puede ser 7 o inferior."},
        {{"/OVI=99999999999999999999999"},
         2,
         "El modificador OVI requiere un valor <N\xfamero> que puede ser 7 o inferior."},
        {{"/OVI=0x"}, 2, "El modificador OVI requiere un valor <N\xfamero>."},
        {{"/OVI=0x1G"}, 2, "El modificador OVI requiere un valor <N\xfamero>."},
        {{"/OVI=-1"}, 2, "El modificador OVI requiere un valor <N\xfamero>."},
        {{"/OVI"}, 2, "El modificador OVI requiere un valor <N\xfamero>."},
        {{"/OVI="}, 2, "El modificador OVI requiere un valor <N\xfamero>."},
        {{"/ERR"}, 2, "El modificador ERR requiere un valor <nombrearchivo>."},
        {{"/ERRfile"}, 2, "El modificador ERR requiere un valor <nombrearchivo>."},
        {{"/DBGX"}, 2, "El modificador DBG requiere un valor <nombrearchivo>."},
        {{"/CASx"}, 2, "El modificador CAS no puede tener un valor."},
        {{"/CAS", "/cas"}, 2, "El modificador CAS se usa dos veces."},
        {{"/XYZ"}, 2, "El modificador /XYZ es desconocido."},
        {{"/CMD=a.scr"}, 2, "El modificador /CMD=a.scr es desconocido."}, // not the explorer's
        {{"/"}, 2, "El modificador / es desconocido."},
        {{"/XYZ", "/CAS", "/CAS"}, 2, "El modificador /XYZ es desconocido."},
        {{"/CBS", "/NBS"}, 2, "No se puede usar al mismo tiempo CBS y NBS"},
        {{"/CBS", "/NBS", "/CASx"}, 2, "El modificador CAS no puede tener un valor."},
    };
    // All rows use the same global parser. /LVL and /DBG come back in later rows without being
    // reported as used twice, so each call starts afresh.
    for (const Row& r : rows) {
        std::uint32_t kind = 99;
        EXPECT_EQ(Parse(r.texts, &kind), r.message) << r.texts[0];
        EXPECT_EQ(kind, r.kind) << r.texts[0];
    }
}

TEST_F(SwitchParserTest, GivenSwitchesAndValuesAreKept) {
    std::uint32_t kind = 0;
    // Only the first separator splits name from value, so the colon in L:\r.txt stays in the
    // value. Names are read in either case, and a colon serves as well as an equals sign.
    ASSERT_EQ(Parse({"/LOG=L:\\r.txt", "/lvl:5", "/CAS"}, &kind), "");
    std::string value;
    EXPECT_EQ(g_EngineSwitches->GetString(0x00001000, &value), 0u);
    EXPECT_EQ(value, "L:\\r.txt");
    std::uint32_t n = 0;
    EXPECT_EQ(g_EngineSwitches->GetNumber(0x10002000, &n), 0u);
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(g_EngineSwitches->IsSet(0x00000002));
    EXPECT_FALSE(g_EngineSwitches->IsSet(0x00000004));
}

TEST_F(SwitchParserTest, NumbersReadAsTheCRunTimeReadsThem) {
    struct Row {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    // A leading 0 means octal and 0x hexadecimal. Values past 32 bits stop at 0xFFFFFFFF. "09"
    // succeeds with 0 because reading ends at the 9, while "1a" fails; an empty text, a blank or a
    // sign in front fails too.
    for (const Row& r :
         {Row{"0", true, 0}, Row{"10", true, 10}, Row{"010", true, 8}, Row{"09", true, 0},
          Row{"0x1f", true, 31}, Row{"0XFF", true, 255}, Row{"4294967295", true, 0xFFFFFFFF},
          Row{"4294967296", true, 0xFFFFFFFF}, Row{"0x100000000", true, 0xFFFFFFFF},
          Row{"0x", false, 0}, Row{"", false, 0}, Row{"1a", false, 0}, Row{" 1", false, 0},
          Row{"+1", false, 0}, Row{"0x-1", false, 0}}) {
        std::uint32_t v = 12345;
        EXPECT_EQ(ENGINE_SWITCHES::ParseNumber(r.text, &v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

TEST_F(SwitchParserTest, UsageAndHelp) {
    std::uint32_t kind = 0;
    // The first text is no switch, so the usage is returned with kind 4, and the unknown /XYZ
    // after it is not reported.
    const std::string shortUsage = Parse({"imagen.jti", "/XYZ"}, &kind);
    EXPECT_EQ(kind, 4u);
    ASSERT_FALSE(shortUsage.empty());
    EXPECT_EQ(shortUsage[0], '\n');
    EXPECT_NE(shortUsage.find("\n/CAS              Comprobar el espacio asignado\n"),
              std::string::npos);
    // This name takes 22 characters and runs past column 18, where descriptions otherwise start,
    // so a single blank separates it from its text.
    EXPECT_NE(shortUsage.find("\n/DBG[=<nombrearchivo>] Permitir mensajes de depuraci\xf3n\n"),
              std::string::npos);
    EXPECT_NE(shortUsage.find("\n/OVI=<n\xfamero>     "), std::string::npos);
    EXPECT_EQ(shortUsage.find("/LVL"), std::string::npos); // not documented
    EXPECT_EQ(shortUsage.find("/CMD"), std::string::npos); // not supported here

    // A request for help gives the same text as above; only the kind tells the two cases apart.
    for (const char* help : {"/?", "/h", "/HELP", "/-help"}) {
        EXPECT_EQ(Parse({help}, &kind), shortUsage) << help;
        EXPECT_EQ(kind, 1u);
    }
    // A star or plus after the help switch adds the undocumented switches, such as LVL and NSS.
    for (const char* help : {"/?*", "/h+"}) {
        const std::string all = Parse({help}, &kind);
        EXPECT_EQ(kind, 1u);
        EXPECT_NE(all.find("\n/LVL=<n\xfamero>     Depurar nivel\n"), std::string::npos);
        EXPECT_NE(all.find("\n/NSS "), std::string::npos);
        EXPECT_GT(all.size(), shortUsage.size());
    }

    // A help text longer than 61 characters breaks at its last blank within 62.
    g_EngineSwitches->SetSupported(0x00100000, true); // SCO
    // The description has 63 characters, so it is broken after the 56 that end in "un". The rest
    // starts on a new line, indented by 18 blanks to stay in the description column.
    const std::string usage = g_EngineSwitches->BuildUsage(false);
    EXPECT_NE(usage.find("\n/SCO              Verificaci\xf3n de sintaxis solamente (cuando se "
                         "ejecuta un\n                  gui\xf3n)\n"),
              std::string::npos);
}

TEST_F(SwitchParserTest, WrapperNamesTheLogsAndParsesOnce) {
    // ERR stands before the faulty switch and has been read by the time it is reached, so the
    // message also goes to the error file. The result log is not opened for a faulty line,
    // although LOG was given correctly.
    std::vector<const char*> bad = {"C:\\JTKOVA32.EXE", "/ERR=L:\\err.txt", "/LOG=L:\\res.txt",
                                    "/XYZ"};
    std::string message;
    EXPECT_EQ(engine_->ParseCommandLine(4, bad.data(), &message), 4u);
    EXPECT_EQ(message, "El modificador /XYZ es desconocido.");
    // Parsed once: a second call gives the stored result and touches nothing.
    std::vector<const char*> help = {"C:\\JTKOVA32.EXE", "/?"};
    message = "x";
    EXPECT_EQ(engine_->ParseCommandLine(2, help.data(), &message), 4u);
    EXPECT_EQ(message, "x");
    // Closed before reading, so that the text is in the file. The file adds a line end that the
    // returned message does not have.
    ErrorFile().Close();
    ResultLog().Close();
    EXPECT_EQ(jttest::ReadFileText(folder_ + "/err.txt"),
              "El modificador /XYZ es desconocido.\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/res.txt")); // not named on a bad line
}

TEST_F(SwitchParserTest, NothingWithoutAGoodInit) {
    // The fixture's wrapper goes first because only one may hold the engine globals.
    engine_.reset();
    EngineF6 uninitialised;
    std::vector<const char*> texts = {"C:\\JTKOVA32.EXE", "/XYZ"};
    std::string message = "x";
    // Without Init nothing is parsed: the unknown switch goes unreported, the result is 0 and the
    // message keeps its old text.
    EXPECT_EQ(uninitialised.ParseCommandLine(2, texts.data(), &message), 0u);
    EXPECT_EQ(message, "x");
}

TEST_F(SwitchParserTest, HelpGives12AndAGoodLineNamesTheResultLog) {
    std::vector<const char*> help = {"C:\\JTKOVA32.EXE", "/h+"};
    std::string message;
    EXPECT_EQ(engine_->ParseCommandLine(2, help.data(), &message), 12u);
    EXPECT_NE(message.find("/LVL"), std::string::npos);
    // A wrapper parses only once, so the good line needs a new one, created after the old one is
    // gone.
    engine_.reset();
    EngineF6 engine;
    ASSERT_EQ(engine.Init(2, 2), 0u);
    std::vector<const char*> good = {"C:\\JTKOVA32.EXE", "/LOG=L:\\res.txt", "/ERR:L:\\e.txt"};
    message = "x";
    // A good line empties the message and opens both logs, the error file included even though
    // there is no error to write.
    EXPECT_EQ(engine.ParseCommandLine(3, good.data(), &message), 0u);
    EXPECT_EQ(message, "");
    EXPECT_TRUE(ResultLog().IsActive());
    EXPECT_TRUE(ErrorFile().IsActive());
}

} // namespace
