/*
 * Runs the scheduler's hidden window. The constructor builds the one-second timer, the icon's menu
 * and the icon, reads the settings, and only then starts the timer. Each tick checks the set day,
 * the exact second and both files before Launch starts the archiver with its unattended switch and
 * appends a journal entry. The menu's captions are refreshed just before it opens, the settings
 * dialog goes through EditBackupSettings and is followed by a fresh read of the settings only on
 * OK, and closing hides the icon and emits Closed.
 */
#include "scheduler/MainOrlimet.h"

#include "autobackup/Journal.h"
#include "autobackup/OrlimetSettings.h"
#include "components/HourField.h"
#include "platform/FileSys.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/WindowClass.h"
#include "scheduler/ExecuteFile.h"
#include "scheduler/Pictures.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>

using platform::ui::ConnectGuarded;

TFormOrlimet::TFormOrlimet(std::string exeDir, QWidget* parent)
    : QWidget(parent), m_exeDir(std::move(exeDir)), m_clock([] { return std::time(nullptr); }) {
    setObjectName(QStringLiteral("FormOrlimet"));
    setWindowTitle(QStringLiteral("Orlimet"));

    Timer1 = platform::ui::Make<QTimer>(this, "Timer1");
    // The run is due in one given second: keep the ticks from drifting over it.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    ConnectGuarded(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    PopupMenu1 = platform::ui::Make<QMenu>(this, "PopupMenu1");
    // Each item after the first gets a separator above it, so the five items are split by four
    // separators.
    const auto addItem = [this](const char* name, const QString& caption, auto handler) {
        if (!PopupMenu1->isEmpty())
            PopupMenu1->addSeparator();
        QAction* action = platform::ui::MakeAction(PopupMenu1, name, caption);
        ConnectGuarded(action, &QAction::triggered, this, handler);
        return action;
    };
    Suspendre_Menu =
        addItem("Suspendre_Menu", QStringLiteral("Suspendre"), [this] { Suspendre_MenuClick(); });
    Vandrel_Exe =
        addItem("Vandrel_Exe", QStringLiteral("Lancer Vandrel"), [this] { Vandrel_ExeClick(); });
    SauvegardeNow = addItem("SauvegardeNow", QStringLiteral("Sauvegarder maintenant"),
                            [this] { SauvegardeNowClick(); });
    Sauvegarde_Param = addItem("Sauvegarde_Param", QStringLiteral("Paramètres de sauvegarde"),
                               [this] { Sauvegarde_ParamClick(); });
    Quitter1 = addItem("Quitter1", QStringLiteral("Quitter"), [this] { Quitter1Click(); });
    ConnectGuarded(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });

    // FormCreate: the icon, then the settings. The icon is shown even while the desktop has no
    // notification area yet (started at login before the panel): Qt puts it in the area as
    // soon as one appears, and again when it comes back after a restart.
    FTrayIcon = platform::ui::Make<QSystemTrayIcon>(this, "FTrayIcon", orlimet::OrlimetIcon());
    FTrayIcon->setToolTip(QStringLiteral("Automate de Vandrel"));
    FTrayIcon->setContextMenu(PopupMenu1);
    connect(FTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                platform::ui::DeliverShowingErrors([&] {
                    WMTrayIcon(reason);
                    return true;
                });
            });
    FTrayIcon->show();
    // The settings are read before the timer starts, so the first tick already sees the stored
    // day, hour and paths.
    LoadSettings();
    Timer1->start();
}

// A missing or unreadable file only clears FAutoExec; the day, hour and paths keep whatever they
// held before, which matters when this runs again after the dialog.
void TFormOrlimet::LoadSettings() {
    const auto stored = autobackup::LoadOrlimetSettings(autobackup::OrlimetCfgPath(m_exeDir));
    if (!stored) {
        FAutoExec = false;
        return;
    }
    FArchive = stored->Auto_Arch;
    FScript = stored->Auto_Script;
    FAutoExec = stored->Auto_Exec;
    FDay = stored->FJour;
    // FHourText is kept as stored even when it does not read as a time; then FHour keeps its
    // earlier value and the automatic run is switched off.
    FHourText = stored->FHeure;
    if (!platform::FileExists(FArchive) || !platform::FileExists(FScript))
        FAutoExec = false;
    if (!SetHour(FHourText))
        FAutoExec = false;
}

bool TFormOrlimet::SetHour(const std::string& text) {
    const auto time = platform::ui::ReadTimeOfDay(text);
    if (!time)
        return false;
    FHour = *time;
    return true;
}

void TFormOrlimet::WriteJournal() {
    autobackup::AppendSchedulerJournalEntry(autobackup::JournalPath(m_exeDir), FArchive, FScript,
                                            m_clock());
}

void TFormOrlimet::Launch() {
    ExecuteFile(m_archiverProgram, m_exeDir, UnattendedSwitch);
    WriteJournal();
}

// The checks run from cheapest to dearest: the switch, the day, the second, the files, and finally
// the guard against a second start within the same second.
void TFormOrlimet::Timer1Timer() {
    if (!FAutoExec)
        return;
    const std::time_t now = m_clock();
    std::tm local{};
    localtime_r(&now, &local);
    // tm_wday counts Sunday as 0; it is turned into 1 for Monday through 7 for Sunday, so FDay 7
    // matches a Sunday and FDay 0 matches every day.
    const int isoDay = local.tm_wday == 0 ? 7 : local.tm_wday;
    if (FDay != 0 && isoDay != FDay)
        return;
    // Example: 14:30:05 gives 14 * 3600 + 30 * 60 + 5 = 52205 seconds, which must equal FHour
    // exactly; only a tick that falls in that one second starts the run.
    if (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec != FHour)
        return;
    // The files are checked again at each due tick, because they may have been removed since the
    // settings were read.
    if (!platform::FileExists(FArchive) || !platform::FileExists(FScript))
        return;
    // Starting from -1, this guard lets two ticks that fall in the same second start only one run.
    if (now == m_lastTimedLaunch)
        return;
    m_lastTimedLaunch = now;
    Launch();
}

void TFormOrlimet::WMTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    // The menu comes by itself on the context request (it is the icon's context menu).
    if (reason == QSystemTrayIcon::DoubleClick)
        Sauvegarde_ParamClick();
}

void TFormOrlimet::PopupMenu1Popup() {
    // The captions follow the state when the menu opens: "Redémarrer" while the timer is stopped,
    // the archiver item disabled while a window of its class exists, and the immediate backup
    // enabled only with FAutoExec.
    Suspendre_Menu->setText(Timer1->isActive() ? QStringLiteral("Suspendre")
                                               : QStringLiteral("Redémarrer"));
    Vandrel_Exe->setEnabled(
        !platform::ui::FindWindowClass(QString::fromLatin1(ArchiverWindowClass)));
    SauvegardeNow->setEnabled(FAutoExec);
}

// Stopping the timer suspends only the timed runs; the menu items go on working.
void TFormOrlimet::Suspendre_MenuClick() {
    if (Timer1->isActive())
        Timer1->stop();
    else
        Timer1->start();
}

void TFormOrlimet::Vandrel_ExeClick() {
    const QString archiver = QString::fromLatin1(ArchiverWindowClass);
    // A running archiver is brought forward rather than started a second time; otherwise it is
    // started with no parameters.
    if (platform::ui::FindWindowClass(archiver))
        platform::ui::SendActivateMessage(archiver);
    else
        ExecuteFile(m_archiverProgram, m_exeDir, {});
}

// This starts the run at once, whatever the day and hour, and leaves m_lastTimedLaunch untouched.
void TFormOrlimet::SauvegardeNowClick() {
    if (FAutoExec)
        Launch();
}

void TFormOrlimet::Sauvegarde_ParamClick() {
    // One dialog at a time: a second request brings the open one forward.
    if (FormOptions) {
        FormOptions->raise();
        FormOptions->activateWindow();
        return;
    }
    // The settings are read again only when the dialog closes with OK and has written the file.
    if (orlimet::EditBackupSettings(m_exeDir, FormOptions))
        LoadSettings();
}

void TFormOrlimet::Quitter1Click() {
    close();
}

void TFormOrlimet::closeEvent(QCloseEvent* event) {
    // Hiding the icon first takes it out of the notification area before Closed ends the program.
    FTrayIcon->hide();
    event->accept();
    emit Closed();
}
