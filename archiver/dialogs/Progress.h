#pragma once

#include "engine/EngineContext.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The modal progress dialog of the archive and restore runs. "Démarrer" runs the engine inside
// the dialog; "Arrêter" (also Escape) asks the engine to stop.
class TFormProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgress(const EngineContext& host, QWidget* parent = nullptr);

    // 0 archive run, 1 restore run.
    std::uint8_t Mode = 0;

    QLabel* LabelFile;
    QProgressBar* ProgressBarFile;
    QLabel* LabelPath;
    QLabel* Label1;
    QProgressBar* ProgressBar;
    QCheckBox* CheckRecupeFile;
    QPushButton* ButtonDemarre;
    QPushButton* ButtonCancel;

    // Shows the dialog modally until it closes; what the run threw is thrown on then.
    void Execute();
    // Runs UpdateArchive (Mode 0) or RestoreFiles (Mode 1), then closes the dialog in every
    // case; an exception of the run is kept for Execute. A press during a run is ignored.
    void ButtonDemarreClick();
    // Asks "Etes-vous sûr(e) de vouloir interrompre l'opération"; Yes sets StopRequested and
    // closes the dialog, or during a run disables the button and leaves the close to the run.
    void ButtonCancelClick();
    bool Running() const { return m_running; }

    // What the engine writes during a run (the main window forwards its engine calls).
    // The values are kept and reach the widgets at most once per FlushPeriodMs: at once when
    // that long has passed since the last time, else from the event loop. The engine reads
    // back the position it wrote, exactly and at once.
    void SetProgressPosition(int position);
    int ProgressPosition() const;
    int ProgressMax() const;
    void SetLabelFile(const std::string& text);
    void SetLabelPath(const std::string& text);
    // The per-file bar (the gzip component's Percent).
    void SetFileProgress(int percent);
    bool RecupeFileChecked() const;
    // Shows the kept values now; a run's end does it.
    void Flush();
    // Forgets the kept values (a set-up writes the widgets itself).
    void DiscardPending();
    bool HasPending() const;

    static constexpr int FlushPeriodMs = 33;
    // The clock of the flush period in milliseconds (tests); empty for the steady clock.
    void SetClock(std::function<qint64()> nowMs) { m_clock = std::move(nowMs); }

    // Escape and the window manager's close go through the stop button.
    void reject() override;

    // Replaces the engine call of "Démarrer" (tests); an empty runner restores the engine.
    using Runner = std::function<void(const EngineContext& host, std::uint8_t mode, void* sender)>;
    void SetRunner(Runner runner) { m_runner = std::move(runner); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A value was kept: flush now when the period is over, else make sure the timer will.
    void Kept();
    qint64 Now() const;

    const EngineContext m_host;
    Runner m_runner;
    bool m_running = false;
    std::exception_ptr m_runError;

    std::optional<int> m_position;
    std::optional<int> m_filePosition;
    std::optional<std::string> m_labelFile;
    std::optional<std::string> m_labelPath;
    QTimer m_flushTimer;
    QElapsedTimer m_steady;
    std::function<qint64()> m_clock;
    std::optional<qint64> m_lastFlush;
};
