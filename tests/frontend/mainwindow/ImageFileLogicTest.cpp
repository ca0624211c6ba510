/*
 * Runs tables of paths through the helpers behind the image file field: splitting a path,
 * completing a typed name, judging a name, and listing CD drives. The path tables print the path
 * of the failing row.
 */
#include "frontend/mainwindow/ImageFileLogic.h"

#include "platform/HostFs.h"

#include <gtest/gtest.h>

TEST(ImageFileLogic, PartsOfAPath) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The folder loses its trailing backslash unless that backslash is the root:
    // "D:\images\backup.jti" gives "D:\images", but "C:\x.jti" keeps "C:\". The extension starts
    // at the last dot and includes it, so "b.c.jti" gives ".jti".
    const Case cases[] = {
        {"D:\\images\\backup.jti", "D:\\images", "backup.jti", ".jti"},
        {"C:\\x.jti", "C:\\", "x.jti", ".jti"},
        {"C:x", "C:", "x", ""},
        {"D:\\images\\", "D:\\images", "", ""},
        {"\\\\server\\share\\x.jti", "\\\\server\\share", "x.jti", ".jti"},
        {"\\\\.\\Disk1.Part2\\a\\b.c.jti", "\\\\.\\Disk1.Part2\\a", "b.c.jti", ".jti"},
        {"backup", "", "backup", ""},
        {"\\x.jti", "\\", "x.jti", ".jti"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageFileDir(c.path), c.dir) << c.path;
        EXPECT_EQ(ImageFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ImageFileExt(c.path), c.ext) << c.path;
    }
}

TEST(ImageFileLogic, NormalizeCompletesATypedName) {
    struct Case {
        const char* typed;
        const char* last;
        const char* path;
        const char* folder;
    };
    // A bare name joins the last folder with a single backslash, whether or not that folder ends
    // in one, and the folder comes back as it was given. A typed folder wins over the last one. A
    // path ending in a backslash gets no extension, and empty input leaves both results empty.
    const Case cases[] = {
        {"backup", "D:\\images", "D:\\images\\backup.jti", "D:\\images"},
        {"backup", "D:\\images\\", "D:\\images\\backup.jti", "D:\\images\\"},
        {"backup.img", "D:\\images", "D:\\images\\backup.img", "D:\\images"},
        {"E:\\copias\\lunes", "D:\\images", "E:\\copias\\lunes.jti", "E:\\copias"},
        {"C:\\x", "D:\\", "C:\\x.jti", "C:\\"},
        {"E:\\copias\\", "D:\\images", "E:\\copias\\", "E:\\copias"},
        {"", "D:\\images", "", ""},
    };
    for (const Case& c : cases) {
        const NormalizedImagePath n = NormalizeImagePath(c.typed, c.last);
        EXPECT_EQ(n.path, c.path) << c.typed;
        EXPECT_EQ(n.folder, c.folder) << c.typed;
    }
    EXPECT_EQ(AddDefaultExtension("a", "jti"), "a.jti");
    EXPECT_EQ(AddDefaultExtension("a.b", "jti"), "a.b");
}

TEST(ImageFileLogic, NamesOfPathsWithoutADrive) {
    EXPECT_TRUE(ValidFileNamePart("\\\\.\\Disk1.Part2\\copia.jti"));
    EXPECT_FALSE(ValidFileNamePart("\\\\.\\Disk1.Part2\\copia.jt*"));
    // The dot in "Disk1.Part2" belongs to the folder, so this name counts as having no extension
    // and is refused.
    EXPECT_FALSE(ValidFileNamePart("\\\\.\\Disk1.Part2\\copia"));
    EXPECT_FALSE(ValidFileNamePart("\\\\.\\Disk1.Part2\\"));
    EXPECT_FALSE(ValidFileNamePart("\\\\server\\share\\a\"b.jti"));
    EXPECT_FALSE(ValidFileNamePart("\\\\server\\share\\a?.jti"));
}

TEST(ImageFileLogic, CdDriveList) {
    EXPECT_EQ(CdDriveList({{'C', platform::DRIVE_FIXED},
                           {'E', platform::DRIVE_CDROM},
                           {'G', platform::DRIVE_REMOTE},
                           {'H', platform::DRIVE_CDROM}}),
              "E:, H:");
    EXPECT_EQ(CdDriveList({{'C', platform::DRIVE_FIXED}}), "");
}
