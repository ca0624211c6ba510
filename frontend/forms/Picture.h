#pragma once
// The pictures of the splash window and the About box: a Windows bitmap file beside the
// program whatever its extension, else a picture drawn here in place of the built-in resource.

#include <QPixmap>
#include <string>

// The bitmap in path; a null pixmap when it is missing or cannot be read as a bitmap.
QPixmap LoadBitmapFile(const std::string& path);

// The built-in pictures: the product's name on a blue ground.
QPixmap BuiltInPicture(int width, int height, const std::string& title);
