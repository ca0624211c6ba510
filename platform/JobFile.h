#pragma once
// One work item of the task store in the Task Scheduler 1.0 .job layout, little-endian:
//   fixed section (68 bytes): product and file version, job UUID, offsets of the application
//     name and of the triggers, retry count and interval, idle deadline and wait, priority,
//     maximum run time, exit code, status, flags, last run time (SYSTEMTIME);
//   variable section: running-instance count, five counted UTF-16 strings (application,
//     parameters, working folder, author, comment; each a 16-bit character count that includes
//     the terminating zero, then the characters), user data and reserved data (each a 16-bit
//     size, then the bytes), the trigger count and 48-byte triggers, and anything after them
//     (the optional signature), kept as it was.
// Parsing checks every count against the bytes left, so a damaged file is refused, never read
// past its end.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One trigger as the Task Scheduler's TASK_TRIGGER record (48 bytes in the file).
struct TASK_TRIGGER {
    std::uint16_t cbTriggerSize = 48;
    std::uint16_t Reserved1 = 0;
    std::uint16_t wBeginYear = 0, wBeginMonth = 0, wBeginDay = 0;
    std::uint16_t wEndYear = 0, wEndMonth = 0, wEndDay = 0;
    std::uint16_t wStartHour = 0, wStartMinute = 0;
    std::uint32_t MinutesDuration = 0;
    std::uint32_t MinutesInterval = 0;
    std::uint32_t rgFlags = 0;
    std::uint32_t TriggerType = 0;
    // The type's own words: daily {interval}; weekly {interval, days of week}; monthly by date
    // {days (two words, bit 0 = day 1), months}; monthly by weekday {week, days, months}.
    std::array<std::uint16_t, 4> Type{}; // 8 bytes, the size of the largest form
    std::uint16_t Reserved2 = 0;
    std::uint16_t wRandomMinutesInterval = 0;
    bool operator==(const TASK_TRIGGER&) const = default;
};

inline constexpr std::uint32_t TASK_TIME_TRIGGER_ONCE = 0;
inline constexpr std::uint32_t TASK_TIME_TRIGGER_DAILY = 1;
inline constexpr std::uint32_t TASK_TIME_TRIGGER_WEEKLY = 2;
inline constexpr std::uint32_t TASK_TIME_TRIGGER_MONTHLYDATE = 3;
inline constexpr std::uint32_t TASK_TIME_TRIGGER_MONTHLYDOW = 4;
inline constexpr std::uint32_t TASK_EVENT_TRIGGER_ON_IDLE = 5;
inline constexpr std::uint32_t TASK_EVENT_TRIGGER_AT_SYSTEMSTART = 6;
inline constexpr std::uint32_t TASK_EVENT_TRIGGER_AT_LOGON = 7;
inline constexpr std::uint32_t TASK_TRIGGER_FLAG_HAS_END_DATE = 0x1;
inline constexpr std::uint32_t TASK_TRIGGER_FLAG_DISABLED = 0x4;

// Work-item flags the Settings page sets.
inline constexpr std::uint32_t TASK_FLAG_DELETE_WHEN_DONE = 0x2;
inline constexpr std::uint32_t TASK_FLAG_START_ONLY_IF_IDLE = 0x10;
inline constexpr std::uint32_t TASK_FLAG_KILL_ON_IDLE_END = 0x20;
inline constexpr std::uint32_t TASK_FLAG_DONT_START_IF_ON_BATTERIES = 0x40;
inline constexpr std::uint32_t TASK_FLAG_KILL_IF_GOING_ON_BATTERIES = 0x80;

struct JobFile {
    std::uint16_t productVersion = 0x0400;
    std::uint16_t fileVersion = 1;
    std::array<std::uint8_t, 16> uuid{};
    std::uint16_t errorRetryCount = 0;
    std::uint16_t errorRetryInterval = 0;
    std::uint16_t idleDeadline = 60;
    std::uint16_t idleWait = 10;
    std::uint32_t priority = 0x20;               // NORMAL_PRIORITY_CLASS
    std::uint32_t maxRunTime = 72 * 3600 * 1000; // milliseconds
    std::uint32_t exitCode = 0;
    std::uint32_t status = 0x00041303; // SCHED_S_TASK_HAS_NOT_RUN
    std::uint32_t flags = 0;
    std::array<std::uint16_t, 8> runDate{};
    std::uint16_t runningInstances = 0;
    std::u16string application, parameters, workingDirectory, author, comment;
    std::vector<std::uint8_t> userData;
    std::vector<std::uint8_t> reservedData;
    std::vector<TASK_TRIGGER> triggers;
    std::vector<std::uint8_t> tail; // signature or whatever followed the triggers
};

// A new work item's defaults, with a fresh UUID.
JobFile NewJobFile();

// False with *error (a short English reason) for bytes that are not a whole .job file.
bool ParseJobFile(const std::vector<std::uint8_t>& bytes, JobFile* job, std::string* error);
std::vector<std::uint8_t> SerializeJobFile(const JobFile& job);

} // namespace platform
