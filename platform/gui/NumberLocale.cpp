/*
 * Picks the locale for number formats: the machine profile's name if given, else the first
 * non-empty environment variable, else C.
 */
#include "platform/gui/NumberLocale.h"

#include "platform/MachineProfile.h"

#include <cstdlib>

namespace platform::gui {

QLocale NumberLocale() {
    const std::string& name = Machine().locale;
    if (!name.empty())
        return QLocale(QString::fromStdString(name));
    // Qt's system locale follows LANG before LC_NUMERIC; numbers follow LC_NUMERIC here.
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string s(v);
            // Drops the encoding: "es_ES.UTF-8" becomes "es_ES"; without a dot the whole name
            // stays.
            s = s.substr(0, s.find('.'));
            if (s == "C" || s == "POSIX")
                return QLocale::c();
            return QLocale(QString::fromStdString(s));
        }
    }
    return QLocale::c();
}

} // namespace platform::gui
