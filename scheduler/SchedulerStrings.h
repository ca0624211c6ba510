#pragma once
// jobplan32's string table (ids 40000 to 40039, Spanish as stored) and the language library
// that may replace it: a Qt binary resource file beside the program under one of the names
// JobPlanRes<lcid>.dll, JobPlanRes<primary language>.dll, JobPlanRes.dll (the first found wins).
// The library holds strings.txt at its root, lines "<id><TAB><text>" in UTF-8 with "\n" for a
// line break, and "<dialog>.<control><TAB><text>" for the dialogs' own control texts; ids it
// lacks keep the program's own text. Texts are code page 1252.

#include <cstdint>
#include <string>
#include <vector>

namespace scheduler {

// The text of an id; "" for an id the table does not hold.
std::string LoadString(unsigned id);

// A control's text in a dialog template: the library's, else own.
std::string LoadControlText(unsigned dialog, unsigned control, const std::string& own);

// printf-style "%s" and "%d" substitution of args in order ("%%" is a percent sign).
std::string FormatString(const std::string& format, const std::vector<std::string>& args);
// LoadString(id) formatted.
std::string FormatId(unsigned id, const std::vector<std::string>& args);

// The three library names in the order they are tried, for a language identifier.
std::vector<std::string> LanguageLibraryNames(std::uint16_t langId);

// The user's language identifier: the machine profile's [machine] locale, else LANG, by a small
// table (es_ES 0x0C0A, en_US 0x0409, ...); 0x0409 when neither names a known language.
std::uint16_t UserDefaultLangId();

// Loads the first library of the names that exists in folder and takes its strings; false when
// none loads (the program's own table stays). *loaded gets the name that loaded.
bool LoadLanguageLibrary(const std::string& folder, std::uint16_t langId, std::string* loaded);
// Back to the program's own table (tests).
void UnloadLanguageLibrary();

} // namespace scheduler
