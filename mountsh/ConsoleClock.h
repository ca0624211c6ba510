#pragma once
// Local calendar time for the console's FAT stamps, serial numbers and texts. While JT_TEST is
// set, the machine profile's [test] clock ("YYYY-MM-DD hh:mm:ss") stands in for the host clock.

namespace mountsh {

struct CalendarTime {
    int year = 1980; // full year
    int month = 1;   // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

CalendarTime ConsoleNow();

} // namespace mountsh
