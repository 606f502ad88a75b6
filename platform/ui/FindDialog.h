#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace platform::ui {

// A small modeless find dialog: the text to find, whole word, match case and a direction. Each
// press of its find button calls OnFind; the dialog stays open until it is cancelled.
class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(QWidget* parent = nullptr);

    QLineEdit* EditFind;
    QCheckBox* CheckWholeWord;
    QCheckBox* CheckMatchCase;
    QRadioButton* RadioUp;
    QRadioButton* RadioDown;
    QPushButton* ButtonFind;
    QPushButton* ButtonCancel;

    QString FindText() const;
    void SetFindText(const QString& text);
    bool MatchCase() const;
    bool WholeWord() const;

    // Shows the dialog without blocking and brings it to the front.
    void Execute();

    std::function<void()> OnFind;
};

} // namespace platform::ui
