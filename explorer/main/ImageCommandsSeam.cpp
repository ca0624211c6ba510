// The image commands of the main window that a later part of the program brings: copying
// partitions into an image, deleting and verifying an image, viewing a file and the properties.
// Each answers "not available" and does nothing; the part that builds them replaces this file.

#include "engine/services/NotAvailable.h"
#include "engine/support/DbgPrint.h"
#include "explorer/main/TMainForm.h"

std::uint32_t TMainForm::CopyToImgMnuItmClick() {
    ClipItems.clear();
    return CopyToImgExecute();
}

std::uint32_t TMainForm::CopyToImgExecute() {
    DbgPrint("CopyToImgExecute: not available\n");
    return kJtNotAvailable;
}

std::uint32_t TMainForm::DeleteImgExecute() {
    DbgPrint("DeleteImgExecute: not available\n");
    return kJtNotAvailable;
}

std::uint32_t TMainForm::VerifyImgExecute() {
    DbgPrint("VerifyImgExecute: not available\n");
    return kJtNotAvailable;
}

std::uint32_t TMainForm::ViewPrtFileExecute() {
    DbgPrint("ViewPrtFileExecute: not available\n");
    return kJtNotAvailable;
}

std::uint32_t TMainForm::PropertiesExecute() {
    DbgPrint("PropertiesExecute: not available\n");
    return kJtNotAvailable;
}
