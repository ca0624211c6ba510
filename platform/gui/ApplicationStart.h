#pragma once
// What every window program does once its application object exists: Qt's own texts (the
// standard buttons, the file and folder dialogs, the context menus of edits) in the program's
// language, and the window half of a UI script when an end-to-end test names one.

#include <string>

namespace platform::gui {

// Installs Qt's translations for the language ("es"): true when its catalogue was found.
bool LoadQtTranslations(const std::string& language);

// LoadQtTranslations(language), then StartWindowScript (WindowScript.h).
void StartApplication(const std::string& language);

} // namespace platform::gui
