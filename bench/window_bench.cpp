// Times what users wait for in the archiver's windows: "Ajouter" of many entries in the add
// dialog, the viewer on a large text member, and the update under the progress dialog against
// the unattended update of the same files.
// Run: ./build/bench/window_bench [--xvfb] [--only add|view|update] [--entries N] [--text-mb M]
//      [--files K] [--rounds R] [--runs both|unattended|dialog] [--rows]
// Offscreen by default; --xvfb starts a private Xvfb and shows the windows there, where each
// repaint goes through a real X server. --runs keeps one kind of update, for a profiler. Each
// measure is taken R times; --rows adds the summary table's rows (medians), as "| " lines.
#include "BenchArchive.h"
#include "BenchTable.h"

#include "archiver/dialogs/AddArch.h"
#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Runs.h"
#include "archiver/dialogs/ViewFile.h"
#include "archiver/window/Main.h"
#include "components/DirTree.h"
#include "engine/ArchiveFormat.h"
#include "engine/EngineContext.h"
#include "engine/UtilArchive.h"
#include "platform/MessageService.h"
#include "platform/Mounts.h"
#include "platform/ui/ModalDriver.h"
#include "platform/ui/PictureLoader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Processor time of this process (user + system): steadier than the wall clock on a machine
// busy with other work, but blind to the time spent waiting for the disk or the X server.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Runs the event loop until nothing is left to do (layouts, repaints).
void Settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A private X server on a free display; its number, or -1.
int StartXvfb(pid_t& pid) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    for (;;) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(ready[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

void BenchAdd(const std::string& folder, int entries, int rounds, bool rows) {
    const std::string source = folder + "entrees/";
    fs::create_directories(source);
    for (int i = 0; i < entries; ++i) {
        // Every tenth entry a folder, so that the mask rule has its part.
        const std::string name = "Fichier " + std::to_string(i) + (i % 10 ? ".txt" : "");
        if (i % 10)
            std::ofstream(source + name);
        else
            fs::create_directory(source + name);
    }
    // A fresh dialog for each round, so that no round starts from the rows of the one before.
    std::vector<double> fill, add, addAll, again;
    int shown = 0, added = 0;
    for (int round = 0; round < rounds; ++round) {
        TFormAddArch form(folder);
        form.show();
        Settle();

        QElapsedTimer t;
        t.start();
        form.dirtree1->SetDirectory(source);
        Settle();
        fill.push_back(Seconds(t));

        form.ListView1->selectAll();
        t.restart();
        form.ButtonAddClick();
        Settle();
        add.push_back(Seconds(t));
        added = form.ListBoxZip->count();
        shown = form.ListView1->count();

        form.ListBoxZip->clear();
        t.restart();
        form.ButtonAddAllClick();
        Settle();
        addAll.push_back(Seconds(t));

        t.restart();
        form.ButtonAddAllClick();
        Settle();
        again.push_back(Seconds(t));
    }

    std::printf("ajout: %d entrées (%d lignes), médianes de %d tours\n", shown, added, rounds);
    std::printf("  remplir la liste des fichiers   %.3f s\n", Median(fill));
    std::printf("  Ajouter (tout sélectionné)      %.3f s (objectif <= 0,3 s)\n", Median(add));
    std::printf("  Ajouter tout                    %.3f s\n", Median(addAll));
    std::printf("  Ajouter tout, déjà présentes    %.3f s\n", Median(again));
    if (rows)
        PrintTimeRow("8. \"Ajouter\" of " + std::to_string(entries) + " entries, add dialog",
                     Median(add), 0.3);
}

void BenchView(const std::string& folder, int megabytes, int rounds, bool rows) {
    // A text member of many lines of ordinary length.
    const std::string exe = folder + "vue/";
    fs::create_directories(exe);
    const std::string source = exe + "journal.txt";
    {
        std::ofstream out(source, std::ios::binary);
        const std::string line =
            "2024-01-01 10:00:00 une ligne de journal comme il y en a tant, numéro ";
        std::size_t written = 0;
        for (int i = 0; written < static_cast<std::size_t>(megabytes) * 1000000; ++i) {
            const std::string l = line + std::to_string(i) + "\r\n";
            out << l;
            written += l.size();
        }
    }
    TMainVandrel2002 window(exe);
    window.show();
    Settle();
    const std::string archive = exe + "vue.qmz";
    window.SetArchiveFile(archive);
    // The member through an update, so that it is stored as the archiver stores it.
    const std::string list = exe + "vue.wnx";
    std::ofstream(list, std::ios::binary) << source << "\r\n";
    window.LoadScriptIntoList(list);
    platform::ui::ActOnNextModal([&](QWidget*) { window.FormProgress().ButtonDemarre->click(); });
    window.ArchiverExecute();
    fs::remove(source);
    if (window.Listing().Count() != 1) {
        std::printf("vue: l'archive n'a pas été écrite\n");
        return;
    }
    window.Listing().Row(0).SetSelected(true);

    ViewerSettings settings{platform::ui::ImageExtensions(), nullptr, &window};
    std::vector<double> setup, opened, plainSetter;
    int blocks = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        Voir_FichierArchExecute(window.Context(), [&](const std::string& path) {
            QElapsedTimer s;
            s.start();
            TFormView view(settings, &window);
            view.Setup(path);
            setup.push_back(Seconds(s));
            view.setWindowState(Qt::WindowMaximized);
            view.show();
            Settle();
            opened.push_back(Seconds(t));
            blocks = view.RichEditView->document()->blockCount();
            view.hide();

            // What the pane's own plain-text setter takes for the same text, without the indent.
            QFile file(QString::fromStdString(path));
            file.open(QIODevice::ReadOnly);
            const QString text = QString::fromUtf8(file.readAll());
            QTextEdit alone;
            alone.setLineWrapMode(QTextEdit::WidgetWidth);
            s.restart();
            alone.setPlainText(text);
            plainSetter.push_back(Seconds(s));
        });
    }
    std::printf("aperçu: membre texte de %d Mo, %d lignes, médianes de %d tours\n", megabytes,
                blocks, rounds);
    std::printf("  mise en place du texte          %.3f s\n", Median(setup));
    std::printf("  (setPlainText seul, référence   %.3f s)\n", Median(plainSetter));
    std::printf("  extraction à fenêtre affichée   %.3f s (objectif <= 2 s)\n", Median(opened));
    if (rows) {
        // A viewer that never opened has no time to show.
        if (opened.size() == static_cast<std::size_t>(rounds))
            PrintTimeRow("9. " + std::to_string(megabytes) + " MB text member in the viewer",
                         Median(opened), 2.0);
        else
            std::printf("| 9. %d MB text member in the viewer | - | - | - | <= 2.00 s: FAILED |\n",
                        megabytes);
    }
}

struct UpdateTimes {
    std::vector<double> unattended, dialog, unattendedCpu, dialogCpu;
};

void BenchUpdate(const std::string& folder, int files, int rounds, const std::string& runs,
                 bool rows) {
    const std::string exe = folder + "maj/";
    const std::string source = exe + "fichiers/";
    // The small files of the engine benchmark, the same for the same count.
    WriteSmallFiles(source, files, 0);
    const std::string list = exe + "liste.wnx";
    std::ofstream(list, std::ios::binary) << source << "*.*\r\n";
    const std::string archive = exe + "maj.qmz";

    TMainVandrel2002 window(exe);
    window.show();
    Settle();
    // The same start for each run: an archive without members, the files listed as new.
    auto prepare = [&] {
        {
            platform::FileStream out(archive, platform::OpenMode::Create);
            WriteArchiveHeader(out, "Banc d'essai");
            out.Close();
        }
        window.SetArchiveFile(archive);
        LoadArchive(window.Context(), false, nullptr);
        window.LoadScriptIntoList(list);
        Settle();
    };
    UpdateTimes times;
    for (int round = 0; round < rounds; ++round) {
        // Each run leaves write-back behind for the next: the order changes at every round.
        double unattended = 0, run = 0, unattendedCpu = 0, runCpu = 0;
        auto runUnattended = [&] {
            prepare();
            ::sync();
            QElapsedTimer t;
            t.start();
            const double cpu = CpuSeconds();
            AutoUpdateArchive(window.Context());
            unattended = Seconds(t);
            unattendedCpu = CpuSeconds() - cpu;
        };
        auto runDialog = [&] {
            prepare();
            ::sync();
            TFormProgress& progress = window.FormProgress();
            platform::ui::ActOnNextModal([&](QWidget*) {
                QElapsedTimer r;
                r.start();
                const double cpu = CpuSeconds();
                progress.ButtonDemarre->click();
                run = Seconds(r);
                runCpu = CpuSeconds() - cpu;
            });
            window.ArchiverExecute();
        };
        if (runs == "unattended") {
            runUnattended();
        } else if (runs == "dialog") {
            runDialog();
        } else if (round % 2 == 0) {
            runUnattended();
            runDialog();
        } else {
            runDialog();
            runUnattended();
        }
        if (runs != "dialog") {
            times.unattended.push_back(unattended);
            times.unattendedCpu.push_back(unattendedCpu);
        }
        if (runs != "unattended") {
            times.dialog.push_back(run);
            times.dialogCpu.push_back(runCpu);
        }
        std::printf("  tour %d: sans fenêtre %.3f s (processeur %.3f s), avec la fenêtre %.3f s "
                    "(processeur %.3f s)\n",
                    round + 1, unattended, unattendedCpu, run, runCpu);
    }
    // The reload of the listing that ends an update under the dialog (the unattended one has
    // no listing to show).
    QElapsedTimer reload;
    reload.start();
    LoadArchive(window.Context(), true, nullptr);
    Settle();
    const double reloadTime = Seconds(reload);

    // The dialog's own part alone: the engine's writes and message pump of each member, without
    // the file work that makes the two runs noisy.
    TFormProgress& progress = window.FormProgress();
    progress.SetRunner([&](const EngineContext& host, std::uint8_t, void*) {
        for (int i = 0; i < files; ++i) {
            host.Report.SetProgressPosition(i);
            host.Report.SetLabelFile("Fichier : f" + std::to_string(i) + ".txt");
            host.Report.SetLabelPath("Dossier : " + source);
            host.Report.ProcessMessages();
        }
    });
    double dialogOnly = 0;
    platform::ui::ActOnNextModal([&](QWidget*) {
        QElapsedTimer r;
        r.start();
        progress.ButtonDemarre->click();
        dialogOnly = Seconds(r);
    });
    window.ArchiverExecute();
    progress.SetRunner({});

    const double unattended = Median(times.unattended);
    const double dialog = Median(times.dialog);
    const double unattendedCpu = Median(times.unattendedCpu);
    const double dialogCpu = Median(times.dialogCpu);
    std::printf("mise à jour: %d petits fichiers (médianes de %d tours)\n", files, rounds);
    std::printf("  la fenêtre seule, par fichier   %.1f µs (%.3f s en tout)\n",
                dialogOnly * 1e6 / files, dialogOnly);
    std::printf("  rechargement de la liste        %.3f s\n", reloadTime);
    std::printf("  sans fenêtre (/ORLIMET)         %.3f s (processeur %.3f s)\n", unattended,
                unattendedCpu);
    std::printf("  avec la fenêtre de progression  %.3f s (processeur %.3f s)\n", dialog,
                dialogCpu);
    std::printf("  rapport                         %.2f, processeur %.2f (objectif <= 1,10)\n",
                dialog / unattended, dialogCpu / unattendedCpu);
    std::printf("  rapport, la fenêtre seule ajoutée à la médiane sans fenêtre  %.2f\n",
                (unattended + dialogOnly) / unattended);
    if (rows && runs == "both")
        PrintPeerRow("3. update under the progress dialog, " + std::to_string(files) +
                         " small files",
                     dialog, unattended, "unattended", 1.10);
}

} // namespace

int main(int argc, char** argv) {
    bool xvfb = false;
    int entries = 20000, megabytes = 50, files = 10000, rounds = 2;
    bool rows = false;
    std::string only;
    std::string runs = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--xvfb")
            xvfb = true;
        else if (a == "--entries")
            entries = next();
        else if (a == "--text-mb")
            megabytes = next();
        else if (a == "--files")
            files = next();
        else if (a == "--rounds")
            rounds = std::max(1, next());
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = argv[++i];
        else if (a == "--rows")
            rows = true;
    }

    std::string tmpl = platform::TempPath() + "vandrel-fenetres-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = tmpl + "/";

    pid_t server = -1;
    if (xvfb) {
        const int display = StartXvfb(server);
        if (display < 0) {
            std::fprintf(stderr, "Xvfb n'a pas démarré\n");
            fs::remove_all(folder);
            return 1;
        }
        ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        // A box would wait for an answer: each gets its default one and is counted.
        platform::ScriptedMessageService boxes;
        platform::SetMessageService(&boxes);

        std::printf("plateforme %s, %u cœurs\n", qPrintable(QApplication::platformName()),
                    std::thread::hardware_concurrency());
        if (only.empty() || only == "add")
            BenchAdd(folder, entries, rounds, rows);
        if (only.empty() || only == "view")
            BenchView(folder, megabytes, rounds, rows);
        if (only.empty() || only == "update")
            BenchUpdate(folder, files, rounds, runs, rows);
        if (!boxes.Boxes().empty()) {
            std::printf("boîtes de message inattendues: %zu, la première: %s\n",
                        boxes.Boxes().size(), boxes.Boxes().front().text.c_str());
            status = 1;
        }
        platform::SetMessageService(nullptr);
        fs::remove_all(folder);
    }
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return status;
}
