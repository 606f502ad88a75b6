#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

// The busy window: one line of text and a bar that keeps moving while the user-interface thread
// works. Modeless, always in front, a narrow caption with no text and no buttons; the callers
// hide it with Close.
class TFormWait : public QWidget {
    Q_OBJECT
public:
    explicit TFormWait(QWidget* parent = nullptr);

    // The client area, 290 x 100, below the window's own caption.
    QWidget* Client;
    QLabel* Image1;
    QLabel* LabelWait;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;

    // Paints the window at once, before the caller's work handles any event.
    void Update();
    // Hides the window; it is not destroyed.
    void Close();
    // Shown by its caller and not yet closed, also while it steps aside for a dialog.
    bool Shown() const;

    void FormShow();
    void Timer1Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the window again once the dialog it stepped aside for is gone.
    void ComeBack();

    // Hidden while a modal dialog is up: always in front, it would cover the dialog, which is
    // what the user has to answer (the work waits for it meanwhile). Null while not hidden so.
    QPointer<QWidget> m_steppedAsideFor;
};
