/*
 * Splits a hint at its first bar: "Open|Opens a file|now" yields "Open" and "Opens a file|now".
 */
#include "frontend/forms/Hints.h"

QString GetShortHint(const QString& hint) {
    const qsizetype bar = hint.indexOf('|');
    return bar < 0 ? hint : hint.left(bar);
}

QString GetLongHint(const QString& hint) {
    const qsizetype bar = hint.indexOf('|');
    return bar < 0 ? hint : hint.mid(bar + 1);
}
