/*
 * Picks the outcome of a button press from two flags, with read-only winning over an assigned
 * handler.
 */
#include "frontend/components/ButtonEditRules.h"

ButtonEditRules::Click ButtonEditRules::BtnClick() const {
    if (readOnly)
        return Click::Beep;
    return hasOnBtnClick ? Click::Event : Click::Nothing;
}
