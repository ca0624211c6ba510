#pragma once
// The logic of Borrar la imagen, Verificar imagen and Ver archivo that needs none of the main
// window's state: the main window's handlers close the image's nodes, call these and update
// their trees from the answers.

#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "imagestore/MediaChangeCallback.h"

#include <cstdint>
#include <functional>
#include <string>

class KovaItem;

// Deletes the image at the path with every file of it (all segments; an older-format image's
// ".002"... and ".JTU" files): false when cancelled, when a file could not be deleted or when a
// file is still there, which is then reported ("No se puede eliminar archivo %s.").
bool DeleteImageFilesAt(const std::string& path, MEDIA_CHANGE_CALLBACK* callback);
// The same for an image node (false for any other node), after `closeNodes` has closed the
// image in both trees.
bool DeleteImageFiles(KovaItem* item, MEDIA_CHANGE_CALLBACK* callback,
                      const std::function<void(KovaItem*)>& closeNodes);

// Verifies the image's data and shows the outcome: nothing after a cancel (7), "La imagen es
// válida." or the code with its text. The store's code.
std::uint32_t VerifyImage(const std::string& path, MEDIA_CHANGE_CALLBACK* callback);

// Copies a file out of an image into the folder given; 0 on success.
using CopyOutFile =
    std::function<std::uint32_t(IMGACCESS* access, const std::string& sourceFolder,
                                const std::string& name, const std::string& targetFolder)>;
// The folder of the copies that Ver archivo makes: "jtkova32\" in the user's temporary folder
// (GetTempPath), emptied when the program closes.
std::string ViewTempFolder();
// Copies `name` of the image folder into tempFolder (made when missing) and opens the copy:
// view kind 1 with its program (the user picks one when none is associated), 2 in Notepad.
// Messages for every failure; the shell's last answer, or 0 when nothing was opened.
std::uint32_t ViewPartitionFile(IMGACCESS* access, const std::string& imageFolder,
                                const std::string& name, int viewKind,
                                const std::string& tempFolder, const CopyOutFile& copyOut);
