#pragma once
// The front end's built-in pictures, drawn at start-up: the tool-bar and menu pictures (a
// colour set and a grey one), the partition tree's pictures, the disk icon of the disk map's
// rows, the banners beside the tool bar and the image field's browse glyph.

#include <QIcon>
#include <QPixmap>
#include <string>

// Tool-bar and menu pictures, 16 x 16: 0 new, 1 open, 2 save, 3 create image, 4 schedule,
// 5 help. Grey pictures are the colour ones without their colour. Other indexes: a null pixmap.
constexpr int kMenuPictureCount = 6;
QPixmap MenuPicture(int index, bool colour);
// A tool button's picture: grey normally, in colour under the pointer.
QIcon ToolButtonIcon(int index);

// The partition tree's pictures, 16 x 16, by the tree's picture index (0 the computer, 1 a
// disk, 2 a marked disk, 6 to 16 partitions in their file system's colour, 12 also the error
// node). Indexes the tree does not use give a plain white partition; negative ones a null pixmap.
constexpr int kTreePictureCount = 17;
QPixmap TreePicture(int index);

// A fixed disk, 16 x 16.
QPixmap DiskFixedPicture();

// A banner of the given size with the product's short name.
QPixmap BannerPicture(int width, int height, const std::string& productShortName);

// Three dots: the glyph of a field's browse button.
QPixmap BrowseGlyph();
