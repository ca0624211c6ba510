/*
 * Checks how one hint text is split at a vertical bar into a short and a long part.
 */
#include "frontend/forms/Hints.h"

#include <gtest/gtest.h>

TEST(Hints, ShortAndLongParts) {
    struct Case {
        const char* hint;
        const char* shortPart;
        const char* longPart;
    };
    // With no bar both parts are the whole text. The first bar splits, so "a|b|c" gives "a" and
    // "b|c"; a bar at either end leaves that part empty.
    const Case cases[] = {
        {"Sale de la aplicaci\xC3\xB3n.", "Sale de la aplicaci\xC3\xB3n.",
         "Sale de la aplicaci\xC3\xB3n."},
        {"Salir|Sale de la aplicaci\xC3\xB3n.", "Salir", "Sale de la aplicaci\xC3\xB3n."},
        {"", "", ""},
        {"|solo largo", "", "solo largo"},
        {"solo corto|", "solo corto", ""},
        {"a|b|c", "a", "b|c"},
    };
    for (const Case& c : cases) {
        const QString hint = QString::fromUtf8(c.hint);
        EXPECT_EQ(GetShortHint(hint), QString::fromUtf8(c.shortPart)) << c.hint;
        EXPECT_EQ(GetLongHint(hint), QString::fromUtf8(c.longPart)) << c.hint;
    }
}
