#pragma once
// What both programs' message forms show for an engine flag word, and how large they are: the
// button set with its tags and default, the icon and bottom strips, and the sizing done when
// the form is shown, over a text measurer and a screen size given by the caller.

#include <cstdint>
#include <string>
#include <vector>

namespace userMsgFlags {
inline constexpr std::uint32_t OK = 0x1;
inline constexpr std::uint32_t Cancel = 0x2;
inline constexpr std::uint32_t Yes = 0x4;
inline constexpr std::uint32_t No = 0x8;
inline constexpr std::uint32_t YesToAll = 0x10;
inline constexpr std::uint32_t NoToAll = 0x20;
inline constexpr std::uint32_t Ignore = 0x80;
inline constexpr std::uint32_t DefOK = 0x1000;
inline constexpr std::uint32_t DefCancel = 0x2000;
inline constexpr std::uint32_t DefYes = 0x4000;
inline constexpr std::uint32_t DefNo = 0x8000;
inline constexpr std::uint32_t DefYesToAll = 0x10000;
inline constexpr std::uint32_t DefNoToAll = 0x20000;
inline constexpr std::uint32_t DefIgnore = 0x40000;
inline constexpr std::uint32_t Modeless = 0x04000000;
inline constexpr std::uint32_t IconInformation = 0x10000000;
inline constexpr std::uint32_t IconWarning = 0x20000000;
inline constexpr std::uint32_t IconQuestion = 0x40000000;
inline constexpr std::uint32_t IconError = 0x80000000;
} // namespace userMsgFlags

// The front end's form (four buttons, Ignore) or the image explorer's (five buttons).
enum class UserMsgVariant { FrontEnd, Explorer };
enum class UserMsgIcon { None, Information, Warning, Question, Error };

struct UserMsgButton {
    std::string caption; // code page 1252, "&" marks the hot key
    int tag = 0;         // the modal result the button gives
    bool isDefault = false;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual int TextWidth(const std::string& text) const = 0;
    virtual int TextHeight(const std::string& text) const = 0;
};

struct UserMsgGeometry {
    int formWidth = 0;
    int formHeight = 0;
    int textWidth = 0;  // widest line
    int textHeight = 0; // height of the text area
    int memoWidth = 0;  // the width the message is wrapped to
    std::vector<std::string> lines;
    std::vector<int> buttonLefts; // left to right
};

class UserMsgLayout {
public:
    static constexpr int kButtonWidth = 75;
    static constexpr int kButtonHeight = 25;
    static constexpr int kButtonGap = 13;
    static constexpr int kTopHeight = 10;
    static constexpr int kRightWidth = 10;

    UserMsgLayout(UserMsgVariant variant, std::uint32_t flags);

    std::uint32_t Flags() const { return flags_; }
    const std::vector<UserMsgButton>& Buttons() const { return buttons_; }
    // Index of the default button; -1 when none.
    int DefaultIndex() const;
    UserMsgIcon Icon() const { return icon_; }
    int LeftWidth() const { return icon_ == UserMsgIcon::None ? 20 : 60; }
    int BottomHeight() const { return buttons_.empty() ? 10 : 45; }
    // False for a modeless form: only its owner closes it.
    bool Closable() const { return (flags_ & userMsgFlags::Modeless) == 0; }

    // The sizes the form takes when shown with caption and text on a screen of the size given.
    UserMsgGeometry Measure(const std::string& caption, const std::string& text,
                            const TextMeasurer& measurer, int screenWidth, int screenHeight,
                            bool iconHasBitmap) const;

    // Splits text into lines no wider than width, at blanks where possible, as a word-wrapping
    // memo does; "\n" and "\r\n" end lines.
    static std::vector<std::string> Wrap(const std::string& text, int width,
                                         const TextMeasurer& measurer);

private:
    std::uint32_t flags_;
    UserMsgIcon icon_ = UserMsgIcon::None;
    std::vector<UserMsgButton> buttons_;
};
