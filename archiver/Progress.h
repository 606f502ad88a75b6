#pragma once

#include <QDialog>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class EngineHost;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The modal progress dialog of the archive and restore runs. "Démarrer" runs the engine inside
// the dialog; "Arrêter" (also Escape) asks the engine to stop.
class TFormProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgress(EngineHost& host, QWidget* parent = nullptr);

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

    // What the engine writes during a run (the main window forwards its EngineHost calls).
    void SetProgressPosition(int position);
    int ProgressPosition() const;
    int ProgressMax() const;
    void SetLabelFile(const std::string& text);
    void SetLabelPath(const std::string& text);
    bool RecupeFileChecked() const;

    // Escape and the window manager's close go through the stop button.
    void reject() override;

    // Replaces the engine call of "Démarrer" (tests); an empty runner restores the engine.
    using Runner = std::function<void(EngineHost& host, std::uint8_t mode, void* sender)>;
    void SetRunner(Runner runner) { m_runner = std::move(runner); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    EngineHost& m_host;
    Runner m_runner;
    bool m_running = false;
    std::exception_ptr m_runError;
};
