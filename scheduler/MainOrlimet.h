#pragma once

#include "autobackup/ProgramNames.h"
#include "scheduler/Options.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <ctime>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QTimer;

// The scheduler's hidden main window: the icon in the notification area with its menu, the
// settings of automatic backup and the once-a-second check that starts the archiver's
// unattended run at the set day and hour. Never shown.
class TFormOrlimet : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* WindowClass = autobackup::SchedulerWindowClass;
    static constexpr const char* ArchiverWindowClass = autobackup::ArchiverWindowClass;
    static constexpr const char* ArchiverProgram = autobackup::ArchiverProgram;
    static constexpr const char* UnattendedSwitch = autobackup::UnattendedSwitch;

    // The wall clock, to the second; tests give their own.
    using Clock = std::function<std::time_t()>;

    // exeDir: the programs' folder, ending in "/".
    explicit TFormOrlimet(std::string exeDir, QWidget* parent = nullptr);

    QTimer* Timer1;
    QMenu* PopupMenu1;
    QAction* Suspendre_Menu;
    QAction* Vandrel_Exe;
    QAction* SauvegardeNow;
    QAction* Sauvegarde_Param;
    QAction* Quitter1;
    // The icon in the notification area, whenever the desktop has one.
    QSystemTrayIcon* FTrayIcon = nullptr;
    // The settings dialog while it is open.
    QPointer<orlimet::TFormOptions> FormOptions;

    void LoadSettings();
    // Reads FHour from the text; false, FHour unchanged, when it is no time of day.
    bool SetHour(const std::string& text);
    void WriteJournal();

    void Timer1Timer();
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void PopupMenu1Popup();
    void Suspendre_MenuClick();
    void Vandrel_ExeClick();
    void SauvegardeNowClick();
    void Sauvegarde_ParamClick();
    void Quitter1Click();

    bool AutoExec() const { return FAutoExec; }
    int Day() const { return FDay; }
    const std::string& HourText() const { return FHourText; }
    // Seconds since midnight.
    int Hour() const { return FHour; }
    const std::string& Archive() const { return FArchive; }
    const std::string& Script() const { return FScript; }
    const std::string& ExeDir() const { return m_exeDir; }

    void SetClock(Clock clock) { m_clock = std::move(clock); }
    // The archiver to start: a name in ExeDir, or a full path.
    void SetArchiverProgram(std::string program) { m_archiverProgram = std::move(program); }

signals:
    // The window has closed: the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Starts the unattended run and records it.
    void Launch();

    std::string m_exeDir;
    Clock m_clock;
    std::string m_archiverProgram = ArchiverProgram;
    // The second of the last timed launch: a tick that comes twice within it starts nothing.
    std::time_t m_lastTimedLaunch = -1;

    bool FAutoExec = false;
    int FDay = 0;
    std::string FHourText;
    int FHour = 0;
    std::string FArchive;
    std::string FScript;
};
