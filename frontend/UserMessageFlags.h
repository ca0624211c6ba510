#pragma once
// The engine's flag word of message boxes, decoded into what the modal box shows.

#include <cstdint>

enum class MessageIcon { None, Information, Warning, Question, Error };
enum class MessageButton { Ok, Cancel, Yes, No };
enum class MessageButtons { Ok, OkCancel, YesNoCancel, YesNo };

inline constexpr std::uint32_t kMsgModeless = 0x04000000;

struct MessageBoxSpec {
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    MessageButton defaultButton = MessageButton::Ok;
};

// Exact button combinations only; the icon bits are taken in the order information, warning,
// question, error.
MessageBoxSpec DecodeUserMessageFlags(std::uint32_t flags);
// The bridge's answer for the button pressed (null: the box was closed otherwise): 1 OK,
// 2 Cancel, 3 Yes, 5 No, 0 otherwise.
int UserMessageAnswer(const MessageButton* pressed);
