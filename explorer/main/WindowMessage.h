#pragma once
// The main window's and its dialogs' message boxes: their texts are written here in UTF-8, and
// the prompter takes code page 1252.

#include <cstdint>
#include <string>

class QWidget;

int WindowMessage(QWidget* owner, const std::string& text, const std::string& caption,
                  std::uint32_t flags);
