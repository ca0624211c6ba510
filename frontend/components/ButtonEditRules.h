#pragma once
// What the button edit does with its button, F5 and Enter.

class ButtonEditRules {
public:
    bool readOnly = false;
    bool hasOnBtnClick = false;

    enum class Click { Beep, Event, Nothing };
    // The button or F5: a beep when read-only, else the OnBtnClick event when one is set.
    Click BtnClick() const;
    // A typed character: Enter is dropped with a beep; everything else goes in.
    static bool AcceptChar(char c) { return c != '\r'; }
};
