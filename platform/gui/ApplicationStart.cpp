#include "platform/gui/ApplicationStart.h"

#include "platform/gui/WindowScript.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform::gui {

bool LoadQtTranslations(const std::string& language) {
    if (qApp == nullptr)
        return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qtbase holds the widgets' texts; the catalogue lives as long as the application.
    auto* translator = new QTranslator(qApp);
    if (!translator->load("qtbase_" + QString::fromStdString(language), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void StartApplication(const std::string& language) {
    LoadQtTranslations(language);
    StartWindowScript();
}

} // namespace platform::gui
