/*
 * Job settings travel as one command-line text: the builders write it, and the parser and the two
 * switch tests read it back without any other stored state.
 */
#include "scheduler/JobParameters.h"

namespace scheduler {
namespace {
constexpr const char* kSpace = " \t\r\n\v\f";
}

std::string TrimLeft(const std::string& text) {
    // Text of white space alone gives npos, which substr would answer with an exception.
    std::size_t start = text.find_first_not_of(kSpace);
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string TrimRight(const std::string& text) {
    std::size_t end = text.find_last_not_of(kSpace);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string Trim(const std::string& text) {
    return TrimLeft(TrimRight(text));
}

std::string BuildJobParameters(const std::string& definition, bool prompt, bool shutdown) {
    std::string text = "/SCHD /TRD=\"" + definition + "\"";
    if (!prompt)
        text += " /NOPROMPT";
    if (shutdown)
        text += " /ATSHUTDOWN";
    return text;
}

// Takes the definition without its extension, whereas BuildJobParameters writes the name exactly
// as given.
std::string NewTaskParameters(const std::string& definition) {
    return "/SCHD /TRD=\"" + definition + ".trd\"";
}

// From /TRD="C:\a.trd" /NOPROMPT the cut runs up to the second slash, trimming drops the blank,
// and C:\a.trd remains. The name itself must therefore hold no slash.
std::string ParseDefinitionArgument(const std::string& parameters) {
    std::size_t at = parameters.find("/TRD=");
    if (at == std::string::npos)
        return {};
    std::size_t start = at + 5;
    std::size_t end = parameters.find('/', start);
    std::string value =
        Trim(parameters.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Fewer than two characters cannot hold both quotes, and size() - 2 would wrap round.
    if (value.size() < 2)
        return {};
    return value.substr(1, value.size() - 2);
}

bool PromptFromParameters(const std::string& parameters) {
    return parameters.find("/NOPROMPT") == std::string::npos;
}

bool ShutdownFromParameters(const std::string& parameters) {
    return parameters.find("/ATSHUTDOWN") != std::string::npos;
}

} // namespace scheduler
