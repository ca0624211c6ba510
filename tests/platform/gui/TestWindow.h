#pragma once
// A small form for the widget tests: a question through the prompter, a name field and OK.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TestWindow : public QDialog {
public:
    explicit TestWindow(QWidget* parent = nullptr);

    QLabel* answer;
    QLineEdit* name;
    QPushButton* ask;
    QPushButton* ok;
};
