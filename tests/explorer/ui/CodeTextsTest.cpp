// The result-code and user-interface text tables.

#include "explorer/ui/CodeTexts.h"

#include "explorer/ui/EngineMessage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A code without a text comes back as a null pointer, and building a std::string from null is
// undefined, so null becomes "" here and missing codes can be compared like any other.
std::string Raw(std::uint32_t code) {
    const char* t = FindCodeText(code);
    return t ? t : "";
}

// The buffer starts uninitialised, so the result rests on FindUiText writing a terminated text
// even for an id it does not know; for ids 0 and 200 that text is kTextNotFound.
std::string Ui(std::uint32_t id) {
    char buffer[kTextBufferSize];
    FindUiText(id, buffer, sizeof buffer);
    return buffer;
}

TEST(CodeTexts, HoldTextsForExactlyTheCodesOfTheTable) {
    // Both ends of a range belong to it: {2, 4} stands for codes 2, 3 and 4, and a lone code is
    // written twice, as in {140, 140}. The lengths add up to 715, the total checked at the end, so
    // adding a text means changing a range and that number together.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {2, 4},       {6, 10},      {20, 24},     {26, 59},     {70, 92},     {95, 126},
        {128, 136},   {140, 140},   {158, 159},   {180, 184},   {186, 186},   {200, 229},
        {299, 313},   {320, 321},   {330, 330},   {335, 335},   {352, 357},   {500, 514},
        {600, 603},   {606, 607},   {610, 623},   {625, 627},   {630, 633},   {636, 644},
        {718, 720},   {745, 745},   {747, 748},   {800, 800},   {900, 902},   {948, 980},
        {982, 987},   {990, 998},   {1000, 1049}, {1100, 1118}, {1120, 1127}, {1200, 1213},
        {1216, 1233}, {1400, 1421}, {1423, 1488}, {1500, 1552}, {1600, 1655}, {1680, 1694},
        {1701, 1701}, {1800, 1805}, {1807, 1813}, {1816, 1824}, {1826, 1839}, {1849, 1868},
        {1871, 1878}, {2001, 2009}, {2011, 2027}, {2100, 2104}, {2200, 2212}, {4000, 4000}};
    // Indexed directly by code, so kCodeTextCount has to be above 4000, the highest code in the
    // ranges; a smaller count would make the filling loop write past the end.
    std::vector<bool> expected(kCodeTextCount, false);
    for (auto [a, b] : ranges)
        for (std::uint32_t c = a; c <= b; ++c)
            expected[c] = true;
    int count = 0;
    for (std::uint32_t c = 0; c < kCodeTextCount; ++c) {
        // Comparing presence with the flag works in both directions: a listed code without a text
        // fails, and so does a text for a code outside the ranges.
        EXPECT_EQ(FindCodeText(c) != nullptr, expected[c]) << "code " << c;
        if (FindCodeText(c) != nullptr) {
            ++count;
            EXPECT_GT(std::strlen(FindCodeText(c)), 0u) << "code " << c;
        }
    }
    EXPECT_EQ(count, 715);
    // These are gaps and edges: 0, 1 and 5 lie around the first range, 1890 to 1896 lie between
    // 1878 and 2001, 4001 follows the last text, and 242424 shows that a code far beyond the table
    // gives null instead of an out-of-bounds read.
    for (std::uint32_t c : {0u, 1u, 5u, 1890u, 1894u, 1896u, 4001u, 242424u})
        EXPECT_EQ(Raw(c), "") << "code " << c;
}

TEST(CodeTexts, TellingRowsAreVerbatimInCodePage1252) {
    // Some literals are split after \xF1 because a hex escape swallows each hex digit that
    // follows; "\xF1ado" in one piece would read a and d as part of the number. The trailing \n of
    // rows such as 3 and 47 belongs to the stored text and has to stay.
    const std::vector<std::pair<std::uint32_t, std::string>> rows = {
        {2, "Esta operaci\xF3n no es v\xE1lida."},
        {3, "Memoria insuficiente\n"},
        {4, "Argumento/par\xE1metro incorrecto"},
        {7, "Operaci\xF3n cancelada por el usuario"},
        {47, "Tipo de medio desconocido\n"},
        {50, "Fallo de lectura\n"},
        {56, "El sector especificado no se encuentra en el intervalo v\xE1lido de escritura o "
             "lectura"},
        {305, "Se leyeron menos bytes del archivo que los deseados.\nEsto se debe posiblemente a "
              "que se encontr\xF3 el final\ndel archivo."},
        {504, "Archivo no encontrado\n"},
        {505, "Ruta no v\xE1lida\n"},
        {1802, "Archivo de imagen no v\xE1lido o da\xF1"
               "ado."},
        {1807, "Error de compresi\xF3n o descompresi\xF3n de los datos del archivo de imagen."},
        {1810, "No se pudo abrir el archivo de imagen."},
        {1811, "No se pudo leer el archivo de imagen."},
        {1812, "Esta versi\xF3n no soporta los archivos de imagen no contiguos"},
        {1816, "La contrase\xF1"
               "a falta o no es v\xE1lida."},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(Raw(code), text) << "code " << code;
}

TEST(CodeTexts, UiTextsByIdAndTheMissingOnes) {
    // Id 98 holds the pattern "Error #%d \n %s", the same layout that the FormatEngineMessage test
    // expects with its placeholders filled.
    const std::vector<std::pair<std::uint32_t, std::string>> rows = {
        {6, "Gestor de arranque"}, {15, "Extendida"},    {17, "No asignado"},
        {66, "DEFECTUOSO"},        {97, "Error"},        {98, "Error #%d \n %s"},
        {105, "Sin formato"},      {200, kTextNotFound}, {0, kTextNotFound},
    };
    for (const auto& [id, text] : rows)
        EXPECT_EQ(Ui(id), text) << "id " << id;
}

TEST(CodeTexts, CopyBoundedCutsTheOverflowNoticeToTheBuffer) {
    char buffer[16];
    // Filling with 'x' leaves no zero byte behind, so a copy that forgot its terminator would not
    // pass by luck.
    std::memset(buffer, 'x', sizeof buffer);
    CopyBounded(buffer, "short", sizeof buffer);
    EXPECT_STREQ(buffer, "short");
    // The text has 16 characters and needs 17 bytes. It is not cut itself: an error notice
    // replaces it, and that notice is cut to 15 characters plus the terminator, giving "ERROR: The
    // stri".
    CopyBounded(buffer, "exactly 16 bytes", sizeof buffer); // no room for the terminator
    EXPECT_STREQ(buffer, "ERROR: The stri");
    CopyBounded(buffer, "x", 0); // nothing written
    EXPECT_STREQ(buffer, "ERROR: The stri");
    // There is nothing to compare here; the step passes if a null destination is tolerated even
    // with a non-zero size.
    CopyBounded(nullptr, "x", 5);
    // One byte has room for the terminator alone, so neither the text nor any of the notice
    // appears and 'y' turns into zero.
    char one[1] = {'y'};
    CopyBounded(one, "abc", 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(FillPlaceholders, FillsWhatItHasAndLeavesTheRest) {
    struct Row {
        const char* text;
        std::vector<MessageArgument> args;
        std::string expected;
    };
    // Placeholders take arguments from left to right, and one without an argument stays as
    // written: "%lu de %lu" with {1} gives "1 de %lu". Argument text is not scanned again, so
    // "a%n%s%d" arrives unchanged. The type follows the argument when the two disagree (42 under
    // %s gives "42"), while %d reads 0xFFFFFFFF as signed, giving -1. Conversions such as %n and
    // %p, a lone % and an enormous width are copied through untouched.
    const std::vector<Row> rows = {
        {"No se puede corregir el error #%lu.", {7u}, "No se puede corregir el error #7."},
        {"No se puede corregir el error #%lu.", {}, "No se puede corregir el error #%lu."},
        {"%lu de %lu", {1u}, "1 de %lu"},
        {"%lu de %lu", {1u, 2u}, "1 de 2"},
        {"%d", {0xFFFFFFFFu}, "-1"},
        {"%08lX", {0xBEEFu}, "0000BEEF"},
        {"100%% %s", {"a%n%s%d"}, "100% a%n%s%d"},
        {"[%5s|%-3s]", {"ab", "c"}, "[   ab|c  ]"},
        {"%s", {42u}, "42"},
        {"%lu", {"texto"}, "texto"},
        {"%n %p %", {1u}, "%n %p %"},
        {"%99999999d", {1u}, "%99999999d"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FillPlaceholders(r.text, r.args), r.expected) << r.text;
}

TEST(FormatEngineMessage, LaysOutCodeAndFilledText) {
    struct Row {
        std::uint32_t code, count, p1, p2;
        std::string expected;
    };
    // A code without a text still gets the "Error #n \n " frame, with nothing after it. For code
    // 990, counts 1 to 3 fill the single placeholder from p1, so 12 and 13 print only 12; counts 0
    // and 4 supply no arguments and leave %lu in place.
    const std::vector<Row> rows = {
        {1890, 0, 0, 0, "Error #1890 \n "},
        {242424, 2, 5, 6, "Error #242424 \n "},
        {305, 0, 0, 0,
         "Error #305 \n Se leyeron menos bytes del archivo que los deseados.\nEsto se debe "
         "posiblemente a que se encontr\xF3 el final\ndel archivo."},
        {990, 1, 1802, 0, "Error #990 \n No se puede corregir el error #1802."},
        {990, 3, 1802, 0, "Error #990 \n No se puede corregir el error #1802."},
        {990, 2, 12, 13, "Error #990 \n No se puede corregir el error #12."},
        {990, 0, 1802, 0, "Error #990 \n No se puede corregir el error #%lu."},
        {990, 4, 1802, 0, "Error #990 \n No se puede corregir el error #%lu."},
    };
    for (const Row& r : rows) {
        auto text = FormatEngineMessage(r.code, 64, r.count, r.p1, r.p2);
        // The pointer is checked first because the next line builds a std::string from it, which
        // null would make undefined.
        ASSERT_TRUE(text) << r.code;
        EXPECT_EQ(std::string(text.get()), r.expected) << r.code << " count " << r.count;
    }
}

} // namespace
