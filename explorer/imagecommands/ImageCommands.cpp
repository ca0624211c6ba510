/*
 * Deletes an image's files, checks an image's data and opens a copy of a file held in an image,
 * with message boxes for the outcomes. DeleteImageFiles is the node form of DeleteImageFilesAt;
 * the part store does the work, and the disk is looked at afterwards because a path that still
 * exists counts as a failure. Code 7 stands for a cancel and passes without a message. The
 * functions share no state: ViewTempFolder yields a folder that can be handed to
 * ViewPartitionFile.
 */
#include "explorer/imagecommands/ImageCommands.h"

#include "explorer/imagecommands/CopyTargetRules.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/KovaItem.h"
#include "explorer/ui/CodeTexts.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/PartStoreExports.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/Shell.h"
#include "platform/TempPath.h"
#include "platform/gui/Prompter.h"

namespace {

// Sends DeleteImageFilesAt to the older-format delete; ViewPartitionFile also uses it as the
// failure code when it gets no copyOut.
constexpr std::uint32_t kNotCurrentFormat = 1802;
const char kViewError[] = "No se pudo ver el archivo.";
const char kViewCaption[] = "Ver error";

void Show(const std::string& text, const char* caption, std::uint32_t icon) {
    platform::gui::MessageBox(nullptr, text.c_str(), caption, platform::gui::MB_OK | icon);
}

bool HostPathExists(const std::string& path) {
    return platform::Host().GetFileAttributes(path.c_str()) != platform::INVALID_FILE_ATTRIBUTES;
}

} // namespace

// Open errors other than 7 and 1802 are not returned: the existence check at the end turns them
// into a message if the path is still there. A path that did not exist to begin with can therefore
// end as true.
bool DeleteImageFilesAt(const std::string& path, MEDIA_CHANGE_CALLBACK* callback) {
    int err = 0;
    PartStore* store = PartStoreOpenWriteOnly(path.c_str(), 0, 0, callback, &err);
    if (err == 7) {
        if (store != nullptr)
            store->Release();
        return false;
    }
    bool result = true;
    if (err == static_cast<int>(kNotCurrentFormat)) {
        result = DeleteOldImageFiles(path);
    } else if (store != nullptr) {
        store->Discard();
    }
    // Released before the path is looked up, so the store no longer holds the image when its
    // presence is judged.
    if (store != nullptr)
        store->Release();
    // Overrides the result so far: even a true from DeleteOldImageFiles becomes false while the
    // path exists.
    if (HostPathExists(path)) {
        Show("No se puede eliminar archivo " + path + ".", "Error", platform::gui::MB_ICONERROR);
        return false;
    }
    return result;
}

bool DeleteImageFiles(KovaItem* item, MEDIA_CHANGE_CALLBACK* callback,
                      const std::function<void(KovaItem*)>& closeNodes) {
    if (item == nullptr || item->kind != KOVA_IMAGE)
        return false;
    // Closing comes before the delete; an empty closeNodes skips the step.
    if (closeNodes)
        closeNodes(item);
    return DeleteImageFilesAt(item->path, callback);
}

std::uint32_t VerifyImage(const std::string& path, MEDIA_CHANGE_CALLBACK* callback) {
    const std::uint32_t code = PartStoreVerifyData(path.c_str(), callback);
    const char caption[] = "Validaci\xf3n de imagen";
    if (code == 7)
        return code;
    if (code == 0) {
        Show("La imagen es v\xe1lida.", caption, platform::gui::MB_ICONINFORMATION);
        return code;
    }
    // The JTString stays a named local because the pointer taken from it is used on the following
    // lines. A null text is replaced by "", since a null char pointer must not be appended to a
    // std::string.
    JTString text = GetCodeText(code);
    const char* ansi = text.GetAnsi(JTString::kKindWin);
    Show("Error " + std::to_string(code) + ".\n" + (ansi != nullptr ? ansi : ""), caption,
         platform::gui::MB_ICONERROR);
    return code;
}

std::string ViewTempFolder() {
    char buffer[platform::kMaxPath] = {};
    const std::uint32_t n = platform::GetTempPath(sizeof buffer, buffer);
    // GetTempPath answers 0 on failure and the needed size when the buffer is too small; neither
    // leaves a usable path, so the result is empty.
    if (n == 0 || n >= sizeof buffer)
        return "";
    return std::string(buffer, n) + "jtkova32\\";
}

std::uint32_t ViewPartitionFile(IMGACCESS* access, const std::string& imageFolder,
                                const std::string& name, int viewKind,
                                const std::string& tempFolder, const CopyOutFile& copyOut) {
    // The search for backslashes starts at index 3 to step over the root:
    // "C:\WINDOWS\TEMP\jtkova32\" tries "C:\WINDOWS", "C:\WINDOWS\TEMP" and
    // "C:\WINDOWS\TEMP\jtkova32" in turn. Results of CreateDirectory are ignored, as the check
    // after the loop decides.
    std::string temp = tempFolder;
    if (temp.empty() || temp.back() != '\\')
        temp += '\\';
    // The user's temporary folder may itself be missing (a Windows folder without TEMP).
    for (std::size_t at = temp.find('\\', 3); at != std::string::npos; at = temp.find('\\', at + 1))
        if (const std::string part = temp.substr(0, at); !HostPathExists(part))
            platform::Host().CreateDirectory(part.c_str());
    if (!HostPathExists(temp)) {
        Show("No se puede crear la carpeta " + temp + ".", "Error en la creaci\xf3n del directorio",
             platform::gui::MB_ICONWARNING);
        return 0;
    }
    const std::string target = temp + name;
    // An earlier copy of the same name goes first. Its attributes are reset because DeleteFile
    // refuses a read-only file.
    if (HostPathExists(target)) {
        platform::Host().SetFileAttributes(target.c_str(), platform::FILE_ATTRIBUTE_NORMAL);
        platform::Host().DeleteFile(target.c_str());
    }
    const std::uint32_t copied =
        copyOut ? copyOut(access, imageFolder + "\\", name, temp) : kNotCurrentFormat;
    // Both the code and the file itself must agree before anything is opened.
    if (copied != 0 || !HostPathExists(target)) {
        Show(kViewError, kViewCaption, platform::gui::MB_ICONWARNING);
        return 0;
    }
    std::uint32_t answer = 0;
    if (viewKind == 2) {
        answer = platform::Shell().ShellExecute("open", "notepad.exe", target.c_str(), nullptr, 1);
    } else {
        answer = platform::Shell().ShellExecute("open", target.c_str(), nullptr, nullptr, 1);
        // Without an associated program, Windows' own "open with" dialog is started on the copy,
        // and its answer replaces the first one.
        if (answer == platform::SE_ERR_NOASSOC) {
            const std::string params = "shell32.dll,OpenAs_RunDLL " + target;
            answer =
                platform::Shell().ShellExecute("open", "rundll32.exe", params.c_str(), nullptr, 1);
        }
    }
    // ShellExecute signals success with values above 32; anything up to 32 is an error code, which
    // is shown as a message and still returned.
    if (answer <= 32)
        Show(kViewError, kViewCaption, platform::gui::MB_ICONINFORMATION);
    return answer;
}
