#pragma once
// The one source of number formats (thousands and decimal separators) of the window programs:
// the machine profile's `[machine] locale` (es_ES, en_US...), else the host's LC_NUMERIC.

#include <QLocale>

namespace platform::gui {

QLocale NumberLocale();

} // namespace platform::gui
