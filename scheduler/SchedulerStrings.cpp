/*
 * Texts are looked up by id, first in the loaded language library and then in the built-in table,
 * so a library may translate just some of them. LoadLanguageLibrary picks the file, registers it
 * as a Qt resource and parses its strings into the one Library object that the lookups share. The
 * same registration makes the library's pictures visible to SchedulerImages. Lookups return
 * copies, so texts fetched before a library is loaded do not change afterwards.
 */
#include "scheduler/SchedulerStrings.h"

#include "platform/Cp1252.h"
#include "platform/MachineProfile.h"

#include <QFile>
#include <QResource>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace scheduler {
namespace {

// UTF-8 here; handed out in 1252.
const std::map<unsigned, const char*>& OwnTable() {
    static const std::map<unsigned, const char*> table = {
        {40000, "No se pudo encontrar '%s'."},
        {40002, "Cerrar"},
        {40003, "Vantrel"},
        {40004, "Error"},
        {40006, "Programación de creación de imagen"},
        {40007, "Descripción de imagen:"},
        {40008, "Nombre del archivo de imagen:"},
        {40009, "Información"},
        {40010, "Extendida"},
        {40011, "No asignado"},
        {40012, "Linux Swap"},
        {40013, "Linux Ext2"},
        {40014, "Sin formato"},
        {40015, "MB"},
        {40016, "Disco "},
        {40017, "Mi PC"},
        {40018, "No se ha asociado ninguna programación a esta tarea."},
        {40019, "Introduzca un nombre de tarea."},
        {40020, "Seleccione la tarea programada %s que desea editar."},
        {40021, "Definición de Tempra"},
        {40022, "Definición de Tempra"},
        {40023, "Tempra"},
        {40025, "Tareas programadas para %s"},
        {40026, "Error %s"},
        {40027, "'%s' se ha programado y aparecerá en la carpeta Tareas programadas de Windows."},
        {40028, "'%s' es un nombre de tarea no válido."},
        {40029, "Las entradas de registro %s no pudieron leerse.\nEs posible que %s no esté "
                "correctamente instalado."},
        {40030, "%s ( %s )"},
        {40031, "La tarea denominada '%s' ya existe; se creará una nueva tarea llamada '%s'.\n\n"
                "Puede cambiar el nombre de tarea cuando se inicie el programa."},
        {40032, "Ya existe una tarea con el nombre '%s'."},
        {40034, "Advertencia"},
        {40035, "&Eliminar"},
        {40036, "&Editar..."},
        {40037, "&Aviso antes de arrancar para ejecutar %s."},
        {40038, "&Nombre de tarea:"},
        {40039, "&Esperar hasta apagar para ejecutar %s."},
    };
    return table;
}

// The path is kept because unregistering the resource needs the same file and root as registering
// it did.
struct Library {
    std::string file;
    std::map<unsigned, std::string> strings;                       // 1252
    std::map<std::pair<unsigned, unsigned>, std::string> controls; // 1252
};
// Null means that no library is loaded. The reference lets loading and unloading replace the
// pointer itself.
std::unique_ptr<Library>& Loaded() {
    static std::unique_ptr<Library> library;
    return library;
}

// A key without a dot fills strings and one with a dot fills controls: "101.2", a tab and "Close"
// sets control 2 of dialog 101. Lines with a malformed key are skipped, and a repeated key keeps
// its last text.
void ParseStrings(const QByteArray& data, Library* library) {
    for (const QByteArray& line : data.split('\n')) {
        int tab = line.indexOf('\t');
        // Covers both a line without a tab (-1) and one with an empty key (0).
        if (tab <= 0)
            continue;
        const QByteArray key = line.left(tab);
        const int dot = key.indexOf('.');
        bool ok = false, controlOk = false;
        unsigned id = (dot < 0 ? key : key.left(dot)).toUInt(&ok);
        unsigned control = dot < 0 ? 0 : key.mid(dot + 1).toUInt(&controlOk);
        // controlOk stays false for a key without a dot, so it counts only when there is one.
        if (!ok || (dot >= 0 && !controlOk))
            continue;
        std::string text = line.mid(tab + 1).toStdString();
        // Splitting at the line feed leaves the carriage return of files with CRLF line ends.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        std::string unescaped;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Backslash followed by n is the one escape; a backslash before any other character is
            // kept as it stands.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                unescaped.push_back('\n');
                ++i;
            } else {
                unescaped.push_back(text[i]);
            }
        }
        // Converted once when stored, so lookups return it as it is; the built-in table is
        // converted at each lookup.
        if (dot < 0)
            library->strings[id] = platform::Utf8ToCp1252(unescaped);
        else
            library->controls[{id, control}] = platform::Utf8ToCp1252(unescaped);
    }
}

} // namespace

std::string LoadString(unsigned id) {
    if (const auto& library = Loaded()) {
        auto it = library->strings.find(id);
        // An entry that is present but empty still wins over the program's own text.
        if (it != library->strings.end())
            return it->second;
    }
    auto it = OwnTable().find(id);
    return it == OwnTable().end() ? std::string() : platform::Utf8ToCp1252(it->second);
}

std::string LoadControlText(unsigned dialog, unsigned control, const std::string& own) {
    if (const auto& library = Loaded()) {
        auto it = library->controls.find({dialog, control});
        if (it != library->controls.end())
            return it->second;
    }
    return own;
}

// Both "%s" and "%d" insert the next argument as text, so numbers must be converted beforehand. A
// missing argument inserts nothing and surplus ones are ignored: "%s ( %s )" with just "a" gives
// "a (  )". Inserted text is not scanned again, so a percent sign in a task name survives.
// Arguments go strictly by position, so a translation must keep their order.
std::string FormatString(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        char c = format[i + 1];
        if (c == '%') {
            out.push_back('%');
        } else if (c == 's' || c == 'd') {
            if (next < args.size())
                out += args[next++];
        } else {
            // Just the percent sign is written and i is not moved on, so the next pass copies the
            // character after it: "%x" stays "%x".
            out.push_back('%');
            continue;
        }
        ++i;
    }
    return out;
}

std::string FormatId(unsigned id, const std::vector<std::string>& args) {
    return FormatString(LoadString(id), args);
}

std::vector<std::string> LanguageLibraryNames(std::uint16_t langId) {
    char full[32], primary[32];
    // The digits come out in lower case, which matters on a case-sensitive file system: 0x0C0A
    // gives JobPlanRes0c0a.dll.
    std::snprintf(full, sizeof full, "JobPlanRes%04hx.dll", static_cast<unsigned short>(langId));
    // The low ten bits of a language identifier are its primary language, so 0x0C0A and 0x080A
    // both lead to JobPlanRes0a.dll.
    std::snprintf(primary, sizeof primary, "JobPlanRes%02hx.dll",
                  static_cast<unsigned short>(langId & 0x3FF));
    return {full, primary, "JobPlanRes.dll"};
}

std::uint16_t UserDefaultLangId() {
    static const std::map<std::string, std::uint16_t> table = {
        {"es_ES", 0x0C0A}, {"es", 0x0C0A},    {"es_MX", 0x080A}, {"ca_ES", 0x0403},
        {"en_US", 0x0409}, {"en", 0x0409},    {"en_GB", 0x0809}, {"fr_FR", 0x040C},
        {"fr", 0x040C},    {"de_DE", 0x0407}, {"de", 0x0407},    {"it_IT", 0x0410},
        {"it", 0x0410},    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0816},
    };
    // LANG is consulted only when the profile's locale is empty, not when that locale is unknown
    // to the table.
    std::string locale = platform::Machine().locale;
    if (locale.empty())
        if (const char* lang = std::getenv("LANG"))
            locale = lang;
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    // The full name is tried before the language alone: "es_AR.UTF-8" becomes "es_AR", which is
    // not in the table, then "es", which gives 0x0C0A. Without an underscore both keys are the
    // same.
    for (const std::string& key : {name, name.substr(0, name.find('_'))}) {
        auto it = table.find(key);
        if (it != table.end())
            return it->second;
    }
    return 0x0409;
}

bool LoadLanguageLibrary(const std::string& folder, std::uint16_t langId, std::string* loaded) {
    // Frees the shared resource root first, so strings and pictures of two libraries never mix. It
    // also means that a failed load leaves the built-in table in use, not the earlier library.
    UnloadLanguageLibrary();
    for (const std::string& name : LanguageLibraryNames(langId)) {
        std::string path = folder.empty() ? name : folder + "/" + name;
        // A file that exists but that Qt cannot register is passed over, and the next name gets
        // its turn.
        if (!QFile::exists(QString::fromStdString(path)) ||
            !QResource::registerResource(QString::fromStdString(path), "/JobPlanRes"))
            continue;
        auto library = std::make_unique<Library>();
        library->file = path;
        QFile strings(":/JobPlanRes/strings.txt");
        // A library without strings.txt still counts as loaded; it may bring pictures alone.
        if (strings.open(QIODevice::ReadOnly))
            ParseStrings(strings.readAll(), library.get());
        if (loaded)
            *loaded = name;
        Loaded() = std::move(library);
        return true;
    }
    return false;
}

void UnloadLanguageLibrary() {
    if (auto& library = Loaded()) {
        // Must come before the reset, which destroys the path used here.
        QResource::unregisterResource(QString::fromStdString(library->file), "/JobPlanRes");
        library.reset();
    }
}

} // namespace scheduler
