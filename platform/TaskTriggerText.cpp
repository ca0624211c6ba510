/*
 * Turns a trigger's type and bit fields into Spanish text. The words are put together in UTF-8, as
 * the literals are written, and each public function that returns text converts it to code page
 * 1252 once, as its last step. TriggerSummary therefore uses the internal UTF-8 type names and not
 * ScheduleTypeName, whose result is already converted.
 */
#include "platform/TaskTriggerText.h"

#include "platform/Cp1252.h"

#include <cstdio>

namespace platform {
namespace {

std::string Date(const TASK_TRIGGER& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u/%u", t.wBeginDay, t.wBeginMonth, t.wBeginYear);
    return text;
}

// The minute is padded and the hour is not, so 9 and 5 give "9:05".
std::string Time(const TASK_TRIGGER& t) {
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", t.wStartHour, t.wStartMinute);
    return text;
}

// The index is the bit number in a weekly trigger's Type[1], so Sunday has to stay first.
const char* const kDays[7] = {"domingo", "lunes",   "martes", "miércoles",
                              "jueves",  "viernes", "sábado"};

std::string ScheduleTypeNameUtf8(std::uint32_t type);

} // namespace

const std::vector<std::uint32_t>& ScheduleTypes() {
    // TASK_TIME_TRIGGER_MONTHLYDOW is left out of the list, though ScheduleTypeName still has a
    // name for a trigger that carries it.
    static const std::vector<std::uint32_t> types = {
        TASK_TIME_TRIGGER_DAILY,   TASK_TIME_TRIGGER_WEEKLY,          TASK_TIME_TRIGGER_MONTHLYDATE,
        TASK_TIME_TRIGGER_ONCE,    TASK_EVENT_TRIGGER_AT_SYSTEMSTART, TASK_EVENT_TRIGGER_AT_LOGON,
        TASK_EVENT_TRIGGER_ON_IDLE};
    return types;
}

std::string ScheduleTypeName(std::uint32_t type) {
    return Utf8ToCp1252(ScheduleTypeNameUtf8(type));
}

namespace {
std::string ScheduleTypeNameUtf8(std::uint32_t type) {
    switch (type) {
    case TASK_TIME_TRIGGER_DAILY:
        return "Diariamente";
    case TASK_TIME_TRIGGER_WEEKLY:
        return "Semanalmente";
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        return "Mensualmente";
    case TASK_TIME_TRIGGER_MONTHLYDOW:
        return "Mensualmente (día de la semana)";
    case TASK_TIME_TRIGGER_ONCE:
        return "Una vez";
    case TASK_EVENT_TRIGGER_AT_SYSTEMSTART:
        return "Al iniciar el sistema";
    case TASK_EVENT_TRIGGER_AT_LOGON:
        return "Al iniciar la sesión";
    case TASK_EVENT_TRIGGER_ON_IDLE:
        return "Al estar inactivo";
    default:
        return "Desconocido";
    }
}
} // namespace

std::string TriggerSummary(const TASK_TRIGGER& t) {
    std::string text;
    const std::string at = "A las " + Time(t);
    const std::string from = ", a partir del " + Date(t);
    switch (t.TriggerType) {
    case TASK_TIME_TRIGGER_DAILY:
        // An interval of 0 reads like 1, "cada día"; 2 gives "cada 2 días".
        text = at +
               (t.Type[0] <= 1 ? std::string(" cada día")
                               : " cada " + std::to_string(t.Type[0]) + " días") +
               from;
        break;
    case TASK_TIME_TRIGGER_WEEKLY: {
        // Type[0] is the interval in weeks, Type[1] the set of days: 2 and 0x0A (bits 1 and 3)
        // give "cada 2 semanas los lunes, miércoles". With no bit set, the "los" part is dropped.
        std::string days;
        for (int d = 0; d < 7; ++d)
            if (t.Type[1] & (1u << d))
                days += (days.empty() ? "" : ", ") + std::string(kDays[d]);
        text = at + " cada " +
               (t.Type[0] <= 1 ? std::string("semana") : std::to_string(t.Type[0]) + " semanas") +
               (days.empty() ? std::string() : " los " + days) + from;
        break;
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
        // Two 16-bit halves form one mask in which bit 0 is day 1. Type[0] = 0x0001 with Type[1] =
        // 0x4000 sets bits 0 and 30, hence "1, 31". Bit 31 is not looked at.
        std::uint32_t days = t.Type[0] | static_cast<std::uint32_t>(t.Type[1]) << 16;
        std::string list;
        for (int d = 0; d < 31; ++d)
            if (days & (1u << d))
                list += (list.empty() ? "" : ", ") + std::to_string(d + 1);
        text = at + " el día " + list + " de cada mes" + from;
        break;
    }
    case TASK_TIME_TRIGGER_ONCE:
        text = at + " el " + Date(t);
        break;
    default:
        // Types without a sentence of their own show just their name, with no time or date, and
        // unknown ones show "Desconocido".
        text = ScheduleTypeNameUtf8(t.TriggerType);
    }
    if (t.rgFlags & TASK_TRIGGER_FLAG_DISABLED)
        text += " (deshabilitada)";
    return Utf8ToCp1252(text);
}

} // namespace platform
