/*
 * Pins down the lookup and formatting helpers between engine values and what the user reads: flag
 * words turned into message boxes and answers turned back into numbers, codes turned into Spanish
 * texts, sector counts turned into megabytes. The expectations are literal tables, so changing a
 * text, a code range or a flag rule means changing the table here too. The tests need no running
 * engine or window. The only process-wide state touched is the machine profile, which LocaleScope
 * replaces for the length of a block and reloads at its end.
 */
#include "engine/Engine.h"
#include "frontend/CodeTexts.h"
#include "frontend/FormatDisplay.h"
#include "frontend/UserMessageFlags.h"
#include "platform/MachineProfile.h"
#include "tests/frontend/LocaleScope.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The rows also fix which bit wins when several are set. With 0x4 and 0x8 the box is YesNo, and
// adding 0x2 makes it YesNoCancel, but 0x1 and 0x2 together give OkCancel even when 0x4 and 0x8
// are present. For the default button 0x1000 beats 0x2000. A default that the box doesn't have
// falls back: 0x8000 picks No in a YesNo box, yet a box with only Ok keeps Ok.
TEST(UserMessageFlagsTest, FlagWordsGiveTheirBoxes) {
    using B = MessageButton;
    using S = MessageButtons;
    using I = MessageIcon;
    struct Case {
        std::uint32_t flags;
        I icon;
        S buttons;
        // In the rows below, 0x80000001 gives the Error icon, while 0x80000000 joined by
        // 0x10000000 or 0x20000000 gives Information or Warning, so the lower icon bits have to be
        // tested before the top one.
        B defaultButton;
    } cases[] = {
        {0x40000000 | 0x4 | 0x8 | 0x4000, I::Question, S::YesNo, B::Yes},
        {0x40000000 | 0x4 | 0x8 | 0x4000 | 0x1, I::Question, S::YesNo, B::Yes},
        {0x40000000 | 0x4 | 0x8 | 0x8000, I::Question, S::YesNo, B::No},
        {0x40000000 | 0x4 | 0x8 | 0x4000 | 0x1 | 0x2, I::Question, S::OkCancel, B::Ok},
        {0x1 | 0x2 | 0x2000, I::None, S::OkCancel, B::Cancel},
        {0x1 | 0x2 | 0x2000 | 0x1000, I::None, S::OkCancel, B::Ok},
        {0x4 | 0x8 | 0x2 | 0x2000, I::None, S::YesNoCancel, B::Cancel},
        {0x4 | 0x8 | 0x2 | 0x8000, I::None, S::YesNoCancel, B::No},
        {0, I::None, S::Ok, B::Ok},
        {0x80000000 | 0x10000000 | 0x8000, I::Information, S::Ok, B::Ok},
        {0x80000000 | 0x20000000, I::Warning, S::Ok, B::Ok},
        {0x80000001, I::Error, S::Ok, B::Ok},
    };
    for (const Case& c : cases) {
        const MessageBoxSpec spec = DecodeUserMessageFlags(c.flags);
        EXPECT_EQ(spec.icon, c.icon) << std::hex << c.flags;
        EXPECT_EQ(spec.buttons, c.buttons) << std::hex << c.flags;
        EXPECT_EQ(spec.defaultButton, c.defaultButton) << std::hex << c.flags;
    }
    // The answer goes in by pointer so that null can mean that no button was chosen. An enumerator
    // has no address, hence the named locals.
    const B ok = B::Ok, cancel = B::Cancel, yes = B::Yes, no = B::No;
    EXPECT_EQ(UserMessageAnswer(&ok), 1);
    EXPECT_EQ(UserMessageAnswer(&cancel), 2);
    EXPECT_EQ(UserMessageAnswer(&yes), 3);
    // The numbers are not consecutive: No is 5, so the result can't be computed from the position
    // of the button.
    EXPECT_EQ(UserMessageAnswer(&no), 5);
    EXPECT_EQ(UserMessageAnswer(nullptr), 0);
}

// A code without a text gives an empty string, whether it is a gap between texts (5), the code
// just after the last text (4001) or the largest 32-bit value, so callers may pass an unchecked
// code.
TEST(CodeTextsTest, TextsAndEngineMessages) {
    EXPECT_EQ(CodeTableText(5), "");
    EXPECT_EQ(CodeTableText(4000), "No se encontr\xF3 el bloque.");
    EXPECT_EQ(CodeTableText(4001), "");
    EXPECT_EQ(CodeTableText(0xFFFFFFFF), "");
    // The text of 990 holds a %lu, which takes the first argument: 12 becomes "#12", and the
    // second argument goes unused. Code 5000 has no text, so only its number line remains, and the
    // text of 7 has no placeholder, so both arguments are ignored.
    EXPECT_EQ(FormatEngineMessage(990, 12, 0), "Error #990\nNo se puede corregir el error #12.");
    EXPECT_EQ(FormatEngineMessage(5000, 1, 2), "Error #5000\n");
    EXPECT_EQ(FormatEngineMessage(7, 1, 2), "Error #7\nOperaci\xF3n cancelada por el usuario");
}

// The codes that have a text of their own, and nothing else.
TEST(CodeTextsTest, TextsExactlyForTheListedCodes) {
    // Both ends of a range are included, so {13, 13} stands for one code.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {1, 4},       {6, 10},      {13, 13},     {19, 24},     {26, 59},     {70, 93},
        {95, 126},    {128, 136},   {140, 140},   {158, 159},   {180, 184},   {186, 194},
        {200, 229},   {299, 314},   {317, 318},   {320, 321},   {330, 330},   {335, 335},
        {352, 357},   {500, 514},   {600, 603},   {606, 607},   {610, 623},   {625, 627},
        {630, 633},   {636, 644},   {718, 720},   {745, 745},   {747, 748},   {800, 800},
        {900, 902},   {948, 980},   {982, 987},   {990, 998},   {1000, 1049}, {1100, 1118},
        {1120, 1127}, {1200, 1213}, {1216, 1233}, {1400, 1421}, {1423, 1488}, {1500, 1552},
        {1554, 1555}, {1600, 1657}, {1680, 1694}, {1701, 1701}, {1800, 1805}, {1807, 1813},
        {1816, 1824}, {1826, 1839}, {1849, 1868}, {1871, 1879}, {2001, 2009}, {2011, 2027},
        {2100, 2104}, {2200, 2212}, {4000, 4000}};
    // Indexing the vector is unchecked, so kCodeTableSize has to be greater than the last code in
    // the ranges, 4000.
    std::vector<bool> listed(kCodeTableSize, false);
    for (auto [first, last] : ranges)
        for (std::uint32_t c = first; c <= last; ++c)
            listed[c] = true;
    int count = 0;
    for (std::uint32_t c = 0; c < kCodeTableSize; ++c) {
        // Comparing for equality catches both mistakes: a listed code that lost its text and an
        // unlisted code that gained one.
        EXPECT_EQ(!CodeTableText(c).empty(), listed[c]) << "code " << c;
        count += listed[c] ? 1 : 0;
    }
    // This counts the listed codes, not the texts, so it guards the range table itself. An edit
    // that widens or drops a range must change the total as well.
    EXPECT_EQ(count, 735);
}

// Texts given word for word, among them the engine core's, the partition checks' and the NT
// gate's.
TEST(CodeTextsTest, GivenTextsVerbatim) {
    // The texts are single-byte Latin-1, with accented letters written as hex escapes. Such an
    // escape takes in every hex digit that follows, which is why the literal for 1816 is split
    // after \xF1: joined, the next letter "a" would become part of the escape.
    const std::vector<std::pair<std::uint32_t, std::string>> rows = {
        {1, "Esta operaci\xF3n no se soporta. Esto puede deberse a que esta operaci\xF3n no "
            "puede ejecutarse con el sistema de archivos o el tipo de partici\xF3n actual."},
        {3, "Memoria insuficiente\n"},
        {4, "Argumento/par\xE1metro incorrecto"},
        {6, "Puntero defectuoso\n"},
        {23, "Versi\xF3n no soportada del sistema operativo"},
        {27, "No se puede bloquear la unidad"},
        {28, "No se puede desbloquear la unidad\n"},
        {29, "No se puede bloquear una unidad bloqueada."},
        {30, "No se puede desbloquear una unidad desbloqueada"},
        {33, "Ahora se debe reiniciar la m\xE1quina"},
        {38, "El programa se est\xE1 ejecutando desde esa partici\xF3n.\nEjec\xFAtelo desde un "
             "disquete o desde otra partici\xF3n."},
        {49, "Fallo de escritura\n"},
        {50, "Fallo de lectura\n"},
        {56, "El sector especificado no se encuentra en el intervalo v\xE1lido de escritura o "
             "lectura"},
        {87, "No se pudo inicializar la m\xE1quina"},
        {88, "No se pudo encontrar la unidad especificada"},
        {110, "Falta de congruencia en el n\xFAmero de sectores de\nla tabla de particiones."},
        {117, "No se puede identificar la letra de unidad de la partici\xF3n"},
        {180, "No se pudo obtener el directorio de trabajo de la m\xE1quina"},
        {184, "No se pudo identificar la partici\xF3n del sistema Windows NT"},
        {301, "No se pudo abrir el archivo."},
        {718, "No se pueden crear m\xE1s particiones primarias"},
        {955, "El par\xE1metro introducido no es v\xE1lido. (Los par\xE1metros deben\nempezar "
              "con '/' o '-')"},
        {983, "Se han encontrado demasiados errores, proceso detenido."},
        {986, "No se pudo obtener la informaci\xF3n para la partici\xF3n especificada."},
        {990, "No se puede corregir el error #%lu."},
        {1816, "La contrase\xF1"
               "a falta o no es v\xE1lida."},
        {1817, "El disco de destino est\xE1 lleno."},
        {4000, "No se encontr\xF3 el bloque."},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(CodeTableText(code), text) << "code " << code;
}

// Sizes come in as 512-byte sectors, 2048 to the megabyte: 4096 gives 2.0 and 2048000 gives
// 1000.0. The flag turns digit grouping on. One display object serves both locales, so its output
// has to follow the locale in force at the call.
TEST(FormatDisplayTest, SizesAndColours) {
    FormatDisplay display;
    {
        // The block matters: the scope's destructor reloads the machine profile, so the English
        // locale is gone before the Spanish one is set.
        LocaleScope english("en_US");
        EXPECT_EQ(display.FormatMegabytes(4096, false), "2.0");
        EXPECT_EQ(display.FormatMegabytes(2048000, true), "1,000.0");
        EXPECT_EQ(display.FormatMegabytes(2048000, false), "1000.0");
        EXPECT_EQ(display.StripThousandsSeparators("1,000.0"), "1000.0");
    }
    {
        LocaleScope spanish("es_ES");
        EXPECT_EQ(display.FormatMegabytes(4096, false), "2,0");
        EXPECT_EQ(display.FormatMegabytes(2048000, true), "1.000,0");
    }
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(8), 0x00FFFFu);
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(1), 0x00FF00u);
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(12), 0x000080u);
    // Three cases of naming: 6 has no name, 14 has a fixed one, and 1 must match whatever the
    // engine calls it, so that name is asked for rather than written out.
    EXPECT_EQ(FormatDisplay::GetFileSystemName(6), "");
    EXPECT_EQ(FormatDisplay::GetFileSystemName(14), "JtRP");
    EXPECT_EQ(FormatDisplay::GetFileSystemName(1), QString::fromLatin1(enGetFileSystemName(1)));
}

} // namespace
