// Loads an archive of 100 000 members into the main window and prints how long it takes.
// Run: QT_QPA_PLATFORM=offscreen ./build/bench/listing_bench [members] [--rounds R] [--rows]
// Each measure is taken R times in a fresh window; --rows adds the summary table's row (the
// median load), as a "| " line.
#include "archiver/window/ListingModel.h"
#include "archiver/window/Main.h"
#include "BenchArchive.h"
#include "BenchTable.h"
#include "engine/UtilArchive.h"
#include "platform/MessageService.h"
#include "platform/Mounts.h"
#include "platform/Regional.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double Seconds(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    int members = 100000, rounds = 1;
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rows")
            rows = true;
        else
            members = std::atoi(argv[i]);
    }

    std::string tmpl = platform::TempPath() + "vandrel-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = tmpl + "/";
    const std::string archive = folder + "banc.qmz";
    WriteBenchArchive(archive, members);

    // The start of the archiver with the archive on its command line, to its window shown with
    // every row, against the same start with an archive without members.
    const std::string empty = folder + "vide.qmz";
    WriteBenchArchive(empty, 0);
    auto start = [&](const std::string& path) {
        QElapsedTimer t;
        t.start();
        TMainVandrel2002 window(folder);
        window.CreateStartupForms();
        window.SetParameters({path});
        window.FormShow();
        window.show();
        while (window.ListingView->PendingRows() > 0)
            QApplication::processEvents();
        QApplication::processEvents();
        window.ListViewFile->viewport()->repaint();
        return Seconds(t);
    };
    // The same, with a file on disk for every member: each row's state is looked up.
    const std::string present = folder + "presents.qmz";
    WriteBenchArchiveOfFiles(present, members, folder + "fichiers/");
    std::vector<double> startFull, startEmpty, startPresent;
    for (int round = 0; round < rounds; ++round) {
        startEmpty.push_back(start(empty));
        startFull.push_back(start(archive));
        startPresent.push_back(start(present));
    }

    std::vector<double> load, sort, selectAll;
    int count = 0;
    for (int round = 0; round < rounds; ++round) {
        TMainVandrel2002 window(folder);
        window.show();
        QApplication::processEvents();
        window.SetArchiveFile(archive);

        QElapsedTimer t;
        t.start();
        LoadArchive(window.Context(), true, nullptr);
        // The view has the rows once the model's last batch is out.
        while (window.ListingView->PendingRows() > 0)
            QApplication::processEvents();
        QApplication::processEvents();
        load.push_back(Seconds(t));

        t.restart();
        window.TrierLaListeClick(2);
        QApplication::processEvents();
        sort.push_back(Seconds(t));

        t.restart();
        window.SelectAll_ArchExecute();
        QApplication::processEvents();
        selectAll.push_back(Seconds(t));
        count = window.Listing().Count();
    }
    std::printf("membres            %d (médianes de %d tours)\n", count, rounds);
    std::printf("chargement         %.3f s (objectif <= 0,6 s)\n", Median(load));
    std::printf("tri par dossier    %.3f s\n", Median(sort));
    std::printf("tout sélectionner  %.3f s\n", Median(selectAll));
    std::printf("démarrage          %.3f s, avec une archive vide %.3f s : %+.3f s (objectif <= "
                "+0,35 s)\n",
                Median(startFull), Median(startEmpty), Median(startFull) - Median(startEmpty));
    if (rows) {
        if (count == members)
            PrintTimeRow("7. load of " + std::to_string(members) + " members, main window",
                         Median(load), 0.6);
        else
            std::printf("| 7. load of %d members, main window | - | - | - | <= 0.60 s: FAILED "
                        "(%d rows) |\n",
                        members, count);
    }
    std::printf("démarrage, fichiers présents %.3f s : %+.3f s (objectif <= +0,35 s)\n",
                Median(startPresent), Median(startPresent) - Median(startEmpty));
    if (rows) {
        std::printf("| 7. start showing %d members, main window, more than an empty archive's | "
                    "%.3f | %.3f | +%.3f s | <= +0.35 s: %s |\n",
                    members, Median(startFull), Median(startEmpty),
                    Median(startFull) - Median(startEmpty),
                    Verdict(Median(startFull) - Median(startEmpty) <= 0.35));
        std::printf("| 7. start showing %d members whose files exist, main window, more than an "
                    "empty archive's | %.3f | %.3f | +%.3f s | <= +0.35 s: %s |\n",
                    members, Median(startPresent), Median(startEmpty),
                    Median(startPresent) - Median(startEmpty),
                    Verdict(Median(startPresent) - Median(startEmpty) <= 0.35));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
