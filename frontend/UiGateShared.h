#pragma once
// What the two start-up gates share beside the gate's public calls (UiGate.h): the engine
// globals with their failure message, the bridge they create, the refusal box and the product
// mutex they keep.

#include <string>

// InitEngineGlobals over the built-in resource file, then the bridge, made the engine's: true,
// or false after the "Error #n\nInitEngineGlobals.\n" box (nothing to release then).
bool GateOpen();
// The refusal box: the text, caption "Error", error icon.
void GateShowError(const std::string& text);
// format with its %s filled with value (each %s, up to two).
std::string GateFill(const char* format, const std::string& value);
// Opens "Belantis Engine Product": true when another engine product holds it (the handle is
// then kept), false when none does.
bool GateOtherEngineProductRuns();
// After a refusal: the product mutex closed, the bridge and globals released.
void GateRefused();
