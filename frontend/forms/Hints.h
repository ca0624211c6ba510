#pragma once
// A hint holds a short part, shown as a tooltip, and a long part, shown in a status bar,
// separated by the first "|". A hint without a bar is both.

#include <QString>

QString GetShortHint(const QString& hint);
QString GetLongHint(const QString& hint);
