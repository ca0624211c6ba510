/*
 * Shows a notice and stores under the user's registry key whether to show it again. OK runs
 * btnOKClick, which writes the flag and closes with 1 only when the write worked; Cancel and
 * reject close with 2 and leave the registry alone.
 */
#include "frontend/forms/TfrmCDMsg.h"

#include "platform/Registry.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

TfrmCDMsg::TfrmCDMsg(QWidget* owner, const std::string& caption, const std::string& drives,
                     const std::string& message, const std::string& registryKey)
    : TlngForm(owner), registryKey_(registryKey) {
    setObjectName("TfrmCDMsg");
    setWindowTitle(Ansi(caption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    lblCDDrives_ = new QLabel(Ansi(drives), this);
    lblCDDrives_->setObjectName("lblCDDrives");
    lblMsg_ = new QLabel(Ansi(message), this);
    lblMsg_->setObjectName("lblMsg");
    lblMsg_->setWordWrap(true);
    lblMsg_->setMinimumWidth(320);
    cbDontShow_ = new QCheckBox(Ansi("N&o volver a mostrar este mensaje."), this);
    cbDontShow_->setObjectName("cbDontShow");
    btnOK_ = new QPushButton("Aceptar", this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton("Cancelar", this);
    btnCancel_->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    buttons->addStretch();
    layout->addWidget(lblCDDrives_);
    layout->addWidget(lblMsg_);
    layout->addWidget(cbDontShow_);
    layout->addLayout(buttons);
    connect(btnOK_, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // 2 is neither QDialog::Accepted (1) nor Rejected (0), so a caller has to compare with 2 to
    // detect Cancel.
    connect(btnCancel_, &QPushButton::clicked, this, [this] { done(2); });
}

void TfrmCDMsg::btnOKClick() {
    auto& registry = platform::Registry();
    platform::HKEY key = nullptr;
    if (registry.RegCreateKeyEx(platform::HKEY_CURRENT_USER, registryKey_.c_str(),
                                platform::KEY_ALL_ACCESS, &key, nullptr) != 0)
        return; // the dialog stays open
    // The box says do not show while the flag says show, so a checked box stores "0".
    const char* value = cbDontShow_->isChecked() ? "0" : "1";
    // REG_SZ data counts its closing null, so "0" is written as 2 bytes.
    const std::uint32_t written = registry.RegSetValueEx(
        key, "CDShowMsgWindow", platform::REG_SZ, reinterpret_cast<const std::uint8_t*>(value),
        static_cast<std::uint32_t>(std::strlen(value) + 1));
    // The key is closed before the result is tested, so a failed write does not leak the handle.
    registry.RegCloseKey(key);
    if (written != 0)
        return;
    done(1);
}
