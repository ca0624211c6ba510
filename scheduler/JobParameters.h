#pragma once
// The parameter text of the jobs the scheduler writes for jobrun32, and the definition name read
// back out of it.

#include <string>

namespace scheduler {

// "/SCHD /TRD=\"<definition>\"", then " /NOPROMPT" when prompt is clear and " /ATSHUTDOWN"
// when shutdown is set.
std::string BuildJobParameters(const std::string& definition, bool prompt, bool shutdown);
// The text a task made for the property sheet carries until its first apply.
std::string NewTaskParameters(const std::string& definition);
// The text between the first "/TRD=" and the next "/", trimmed, without its first and last
// character (the quotes, not tested); empty when there is no "/TRD=" or nothing is left.
std::string ParseDefinitionArgument(const std::string& parameters);
// The check boxes as a task's parameters set them (case-sensitive search anywhere).
bool PromptFromParameters(const std::string& parameters);
bool ShutdownFromParameters(const std::string& parameters);

// White space removed from both ends (Trim) or one (TrimLeft, TrimRight).
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);

} // namespace scheduler
