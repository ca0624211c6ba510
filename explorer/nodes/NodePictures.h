#pragma once
// The pictures of the trees' nodes and the contents list's rows, drawn at start-up, by the
// node classes' picture index: 1 the computer, 2 hidden partitions, 3 floppy, 4 removable,
// 5 fixed, 6 CD-ROM and 7 network drives, 8 / 9 a host folder closed / selected, 10 an image
// file, 11 to 18 partitions (FAT12/16, FAT32, NTFS, HPFS, Linux, Linux swap, unformatted,
// other), 19 / 20 a folder in a partition closed / selected, 21 a file in a partition,
// 22 / 23 a restored host folder closed / selected, 24 a restored file.

#include <QIcon>
#include <QPixmap>
#include <vector>

constexpr int kNodePictureCount = 25;
constexpr int kImagePicture = 10;
// The first partition picture; the partition properties dialog counts its pictures from here.
constexpr int kFirstPartitionPicture = 11;
constexpr int kPartitionPictureCount = 8;

// The picture of `index` as a square of `side` pixels; index 0 and indexes outside the set
// give a null pixmap.
QPixmap NodePicture(int index, int side = 16);
// The image list of the trees and the contents list: kNodePictureCount icons, each at 16 and
// 32 pixels; icon 0 is empty.
std::vector<QIcon> NodeIcons();
