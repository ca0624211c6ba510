#pragma once
// The explorer's tool-bar and menu pictures, drawn at start-up, 16 x 16: 0 copy to an image,
// 1 restore, 2 properties, 3 copy, 4 paste, 5 delete an image, 6 refresh, 7 help, 8 up one
// level, 9 add a recent entry, 10 verify an image, 11 view a file.

#include <QIcon>
#include <QPixmap>

constexpr int kExplorerPictureCount = 12;
// The colour picture; other indexes give a null pixmap.
QPixmap ExplorerPicture(int index);
// A tool button's picture: grey normally, in colour under the pointer.
QIcon ExplorerToolIcon(int index);
