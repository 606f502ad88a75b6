#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TNV_Line;

// The about box: the program's picture, name, version and notice; made for one showing.
class TAPropos : public QDialog {
    Q_OBJECT
public:
    explicit TAPropos(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* LabelTitle;
    QLabel* LabelVersion;
    QLabel* LabelNotice;
    TNV_Line* NV_Line1;
    QFrame* Bevel1;
    QPushButton* ButtonOk;
};
