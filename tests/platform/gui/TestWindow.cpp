/*
 * Builds a dialog that tests reach through its public pointers or by object name. Scripts and
 * findChild look the names up, so changing one breaks them. The clicked handler of ask waits for
 * the message box answer before it fills the label.
 */
#include "tests/platform/gui/TestWindow.h"

#include "platform/gui/Prompter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::gui;

TestWindow::TestWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("TfrmPrueba");
    setWindowTitle(QString::fromUtf8("Prueba de diálogo"));
    answer = new QLabel("Sin respuesta", this);
    name = new QLineEdit(this);
    name->setObjectName("edtNombre");
    ask = new QPushButton("Preguntar", this);
    ask->setObjectName("btnAsk");
    ok = new QPushButton("Aceptar", this);
    ok->setObjectName("btnOK");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ask);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(answer);
    layout->addWidget(name);
    layout->addLayout(buttons);
    resize(360, 150);
    connect(ask, &QPushButton::clicked, this, [this] {
        // The message box takes single-byte text, where 0xBF is the inverted question mark; the Qt
        // labels get UTF-8.
        int a = MessageBox(this, "\xBFSeguir con la copia?", "Prueba", MB_YESNO | MB_ICONQUESTION);
        answer->setText(a == IDYES ? QString::fromUtf8("Sí") : QString("No"));
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
