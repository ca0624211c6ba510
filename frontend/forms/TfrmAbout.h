#pragma once
// The About box: a picture ("TRAbout.jtg" beside the program, else the built-in one), the
// product and version lines, and one button that Enter and Esc both press.

#include "frontend/forms/TlngForm.h"

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
struct ProductSettings;

class TfrmAbout : public TlngForm {
public:
    explicit TfrmAbout(QWidget* owner);

    void SetCaption(const std::string& caption);
    void SetProductLine(const std::string& line) { productLine_ = line; }
    void SetVersionLine(const std::string& line) { versionLine_ = line; }
    // Caption "Acerca de <short name>", the product name, "Versión <version> número <build>".
    void Fill(const ProductSettings& product);

    QLabel* Picture() const { return imgAbout_; }
    QPlainTextEdit* Text() const { return mmoText_; }
    QPushButton* OkButton() const { return btnOk_; }

    // The build number CMake gives the program.
    static std::string BuildNumber();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* imgAbout_;
    QPlainTextEdit* mmoText_;
    QPushButton* btnOk_;
    std::string productLine_;
    std::string versionLine_;
};
