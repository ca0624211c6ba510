/*
 * Builds the advanced options dialog in code and moves values between its controls and the view of
 * an AdvancedEditor, which takes the decisions. FormCreate loads the view and fills the controls;
 * ReadControls copies them back before the editor is asked about OK or closing. When the editor
 * refuses, the dialog stays open and ApplyFocus moves to the field it names; otherwise done ends
 * the dialog with the editor's result. Texts in the view are in code page 1252, so they are
 * converted on the way in and out.
 */
#include "frontend/TfrmAdvanced.h"

#include "platform/Cp1252.h"
#include "platform/gui/NumberLocale.h"
#include "platform/gui/TypedChar.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Qt hands out Unicode, the editor's view holds code page 1252; text read from an edit box for the
// view goes through here.
std::string Text(const QLineEdit* edit) {
    return platform::Utf8ToCp1252(edit->text().toStdString());
}

void Enable(bool on, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

} // namespace

// The options pointer is dereferenced before the body runs, so it must not be null.
TfrmAdvanced::TfrmAdvanced(QWidget* owner, AdvancedOptions* options)
    : TlngForm(owner), editor_(*options) {
    setObjectName("TfrmAdvanced");
    setWindowTitle("Opciones avanzadas");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* form = new QVBoxLayout(this);

    auto* group2 = Named(new QGroupBox(this), "GroupBox2");
    auto* checks = new QVBoxLayout(group2);
    cbCheckFileSystemErrors_ =
        Named(new QCheckBox(Ansi("Veri&ficar errores del sistema de archivos"), group2),
              "cbCheckFileSystemErrors");
    cbVerifyDiskWrites_ =
        Named(new QCheckBox(Ansi("&Verificar escritura en disco"), group2), "cbVerifyDiskWrites");
    cbVerifyImageContents_ = Named(new QCheckBox(Ansi("Verificar contenido de &imagen"), group2),
                                   "cbVerifyImageContents");
    checks->addWidget(cbCheckFileSystemErrors_);
    checks->addWidget(cbVerifyDiskWrites_);
    checks->addWidget(cbVerifyImageContents_);
    form->addWidget(group2);

    auto* compGroup = Named(new QGroupBox(Ansi("Nivel de compresi\xF3n"), this), "CompLevelGrp");
    auto* comp = new QHBoxLayout(compGroup);
    rbHighCompression_ = Named(new QRadioButton(Ansi("&Alto"), compGroup), "rbHighCompression");
    rbLowCompression_ = Named(new QRadioButton(Ansi("&Baja"), compGroup), "rbLowCompression");
    rbNoCompression_ = Named(new QRadioButton(Ansi("&Ninguno"), compGroup), "rbNoCompression");
    // Radio buttons with the same parent exclude each other, so with one checked from the start
    // the group always has a choice for ReadControls to read.
    rbHighCompression_->setChecked(true);
    comp->addWidget(rbHighCompression_);
    comp->addWidget(rbLowCompression_);
    comp->addWidget(rbNoCompression_);
    form->addWidget(compGroup);

    auto* splitGroup = Named(new QGroupBox(this), "SplitImgGrp");
    auto* split = new QGridLayout(splitGroup);
    cbSplitImage_ =
        Named(new QCheckBox(Ansi("&Dividir el archivo de imagen en varios archivos"), splitGroup),
              "cbSplitImage");
    lblFileSize_ =
        Named(new QLabel(Ansi("&Tama\xF1o de archivo (bytes):"), splitGroup), "lblFileSize");
    txtFileSize_ = Named(new QLineEdit(splitGroup), "txtFileSize");
    // The buddy makes the label's & letter move the focus to the edit box.
    lblFileSize_->setBuddy(txtFileSize_);
    // Lets eventFilter see this box's key presses before the box does.
    txtFileSize_->installEventFilter(this);
    split->addWidget(cbSplitImage_, 0, 0, 1, 2);
    split->addWidget(lblFileSize_, 1, 0);
    split->addWidget(txtFileSize_, 1, 1);
    form->addWidget(splitGroup);

    auto* sealGroup = Named(new QGroupBox("Sealkeep", this), "SealkeepGrp");
    auto* seal = new QGridLayout(sealGroup);
    // The literal is split after \xF1 because the next letter, a, is also a hex digit and would be
    // taken into the escape.
    cbUsePassword_ = Named(new QCheckBox(Ansi("A&rchivo de imagen protegido con contrase\xF1"
                                              "a"),
                                         sealGroup),
                           "cbUsePassword");
    lblPassword_ = Named(new QLabel(Ansi("Contra&se\xF1"
                                         "a:"),
                                    sealGroup),
                         "lblPassword");
    txtPassword_ = Named(new QLineEdit(sealGroup), "txtPassword");
    lblConfirmPassword_ = Named(new QLabel(Ansi("&Confirmar contrase\xF1"
                                                "a:"),
                                           sealGroup),
                                "lblConfirmPassword");
    txtConfirmPassword_ = Named(new QLineEdit(sealGroup), "txtConfirmPassword");
    for (QLineEdit* e : {txtPassword_, txtConfirmPassword_})
        e->setEchoMode(QLineEdit::Password);
    lblPassword_->setBuddy(txtPassword_);
    lblConfirmPassword_->setBuddy(txtConfirmPassword_);
    seal->addWidget(cbUsePassword_, 0, 0, 1, 2);
    seal->addWidget(lblPassword_, 1, 0);
    seal->addWidget(txtPassword_, 1, 1);
    seal->addWidget(lblConfirmPassword_, 2, 0);
    seal->addWidget(txtConfirmPassword_, 2, 1);
    form->addWidget(sealGroup);

    btnOK_ = Named(new QPushButton("Aceptar", this), "btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = Named(new QPushButton("Cancelar", this), "btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    form->addLayout(buttons);

    // Both check boxes start unchecked, so the fields that depend on them start disabled.
    Enable(false, {lblFileSize_, txtFileSize_, lblPassword_, txtPassword_, lblConfirmPassword_,
                   txtConfirmPassword_});
    connect(cbSplitImage_, &QCheckBox::toggled, this, [this] { cbSplitImageClick(); });
    connect(cbUsePassword_, &QCheckBox::toggled, this, [this] { cbUsePasswordClick(); });
    connect(btnOK_, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Cancel closes instead of ending the dialog directly, so closeEvent and its query run.
    connect(btnCancel_, &QPushButton::clicked, this, [this] { close(); });
    // Comes last: it fills controls that must all exist by now.
    FormCreate();
}

void TfrmAdvanced::FormCreate() {
    editor_.Load(platform::gui::NumberLocale());
    const AdvancedView& v = editor_.view;
    cbCheckFileSystemErrors_->setChecked(v.checkFileSystems);
    cbVerifyDiskWrites_->setChecked(v.verifyWrites);
    // 2 picks none, 1 low, and any other value high, so a stored 7 shows as high and is read back
    // as 0.
    cbVerifyImageContents_->setChecked(v.verifyImage);
    (v.compression == 2   ? rbNoCompression_
     : v.compression == 1 ? rbLowCompression_
                          : rbHighCompression_)
        ->setChecked(true);
    cbSplitImage_->setChecked(v.splitImage);
    txtFileSize_->setText(Ansi(v.fileSize));
    cbUsePassword_->setChecked(v.usePassword);
    txtPassword_->setText(Ansi(v.password));
    txtConfirmPassword_->setText(Ansi(v.passwordConfirm));
    // toggled fires only when setChecked changes the state. Calling both handlers here makes the
    // enabled fields match the boxes in either case.
    cbSplitImageClick();
    cbUsePasswordClick();
}

void TfrmAdvanced::cbSplitImageClick() {
    Enable(cbSplitImage_->isChecked(), {lblFileSize_, txtFileSize_});
}

void TfrmAdvanced::cbUsePasswordClick() {
    Enable(cbUsePassword_->isChecked(),
           {lblPassword_, txtPassword_, lblConfirmPassword_, txtConfirmPassword_});
}

// Copies disabled fields too: a size typed before the split box was cleared still reaches the
// editor, along with splitImage false.
void TfrmAdvanced::ReadControls() {
    AdvancedView& v = editor_.view;
    v.checkFileSystems = cbCheckFileSystemErrors_->isChecked();
    v.verifyWrites = cbVerifyDiskWrites_->isChecked();
    v.verifyImage = cbVerifyImageContents_->isChecked();
    // The reverse of the choice in FormCreate; the two must keep the same numbers.
    v.compression = rbNoCompression_->isChecked() ? 2 : rbLowCompression_->isChecked() ? 1 : 0;
    v.splitImage = cbSplitImage_->isChecked();
    v.fileSize = Text(txtFileSize_);
    v.usePassword = cbUsePassword_->isChecked();
    v.password = Text(txtPassword_);
    v.passwordConfirm = Text(txtConfirmPassword_);
}

// With None the focus stays where it is.
void TfrmAdvanced::ApplyFocus() {
    switch (editor_.FocusField()) {
    case AdvancedField::Password:
        txtPassword_->setFocus();
        break;
    case AdvancedField::FileSize:
        txtFileSize_->setFocus();
        break;
    case AdvancedField::None:
        break;
    }
}

void TfrmAdvanced::btnOKClick() {
    ReadControls();
    const int result = editor_.OkClick(this);
    // 0 means the editor did not accept the input: the dialog stays open with the controls as the
    // user left them.
    if (result == 0) {
        ApplyFocus();
        return;
    }
    // done sends no close event to this class, so the close query is not asked again after OK.
    done(result);
}

// QDialog's own reject would end the dialog at once, without asking the editor.
void TfrmAdvanced::reject() {
    // Esc, like Cancel and the close box, goes through the close query.
    close();
}

void TfrmAdvanced::closeEvent(QCloseEvent* event) {
    ReadControls();
    // 2 is the result unless CloseQuery sets another through the pointer.
    int result = 2;
    if (!editor_.CloseQuery(this, &result)) {
        // An ignored close event keeps the window open.
        event->ignore();
        ApplyFocus();
        return;
    }
    event->accept();
    // Accepting the event only lets the window close; done also hands the result to whoever runs
    // the dialog.
    done(result);
}

bool TfrmAdvanced::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtFileSize_ && event->type() == QEvent::KeyPress && txtFileSize_->isEnabled()) {
        const auto c = platform::gui::TypedChar(*static_cast<QKeyEvent*>(event));
        // Returning true swallows a character the editor refuses for the size. Keys for which
        // TypedChar gives no character pass on to the box.
        if (c && !editor_.SizeKey(*c))
            return true;
    }
    return TlngForm::eventFilter(watched, event);
}
