#include "frontend/CodeTexts.h"

#include <cstdio>
#include <map>

namespace {

// The shared data file of code texts is not in the tree yet: until it is, the texts come from
// this table, and this lookup is the one place that changes when it arrives.
const std::map<std::uint32_t, const char*>& BuiltInTexts() {
    static const std::map<std::uint32_t, const char*> texts = {
        {3, "Memoria insuficiente\n"},
        {4, "Argumento/par\xE1"
            "metro incorrecto"},
        {7, "Operaci\xF3"
            "n cancelada por el usuario"},
        {23, "Versi\xF3"
             "n no soportada del sistema operativo"},
        {29, "No se puede bloquear una unidad bloqueada."},
        {33, "Ahora se debe reiniciar la m\xE1"
             "quina"},
        {49, "Fallo de escritura\n"},
        {50, "Fallo de lectura\n"},
        {56, "El sector especificado no se encuentra en el intervalo v\xE1"
             "lido de escritura o "
             "lectura"},
        {87, "No se pudo inicializar la m\xE1"
             "quina"},
        {88, "No se pudo encontrar la unidad especificada"},
        {117, "No se puede identificar la letra de unidad de la partici\xF3"
              "n"},
        {983, "Se han encontrado demasiados errores, proceso detenido."},
        {990, "No se puede corregir el error #%lu."},
        {1816, "La contrase\xF1"
               "a falta o no es v\xE1"
               "lida."},
        {1817, "El disco de destino est\xE1"
               " lleno."},
        {4000, "No se encontr\xF3"
               " el bloque."},
    };
    return texts;
}

} // namespace

std::string CodeTableText(std::uint32_t code) {
    if (code >= kCodeTableSize)
        return {};
    const auto& texts = BuiltInTexts();
    const auto it = texts.find(code);
    return it == texts.end() ? std::string() : std::string(it->second);
}

std::string FormatEngineMessage(std::uint32_t code, std::uint32_t p1, std::uint32_t p2) {
    const std::string format = CodeTableText(code);
    const std::uint32_t values[2] = {p1, p2};
    int next = 0;
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            text += '%';
            i = j;
            continue;
        }
        std::string spec = "%";
        while (j < format.size() && std::string("-+ #0").find(format[j]) != std::string::npos)
            spec += format[j++];
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && spec.size() < 8)
            spec += format[j++];
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h'))
            ++j;
        if (j >= format.size()) {
            text += format.substr(i);
            break;
        }
        const char conversion = format[j];
        const unsigned long value = next < 2 ? values[next] : 0;
        char buffer[64];
        switch (conversion) {
        case 'd':
        case 'i':
            std::snprintf(buffer, sizeof buffer, (spec + "ld").c_str(),
                          static_cast<long>(static_cast<std::int32_t>(value)));
            break;
        case 'u':
        case 's':
            std::snprintf(buffer, sizeof buffer, (spec + "lu").c_str(), value);
            break;
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(buffer, sizeof buffer, (spec + 'l' + conversion).c_str(), value);
            break;
        case 'c':
            std::snprintf(buffer, sizeof buffer, "%c", static_cast<int>(value & 0xFF));
            break;
        default:
            // Not a conversion this table uses: shown as written.
            text += format.substr(i, j - i + 1);
            i = j;
            continue;
        }
        ++next;
        text += buffer;
        i = j;
    }
    return "Error #" + std::to_string(code) + "\n" + text;
}
