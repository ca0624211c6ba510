#pragma once
// The front end's splash window, shown while the program starts: "TRSplash.jtg" beside the
// program when it can be read, else the built-in picture.

#include <QWidget>

class QLabel;

class TfrmSplash : public QWidget {
public:
    explicit TfrmSplash(QWidget* owner);
    QLabel* Picture() const { return imgSplash_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* imgSplash_;
};
