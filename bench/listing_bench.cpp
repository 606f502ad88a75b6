// Loads an archive of 100 000 members into the main window and prints how long it takes.
// Run: QT_QPA_PLATFORM=offscreen ./build/bench/listing_bench [members]
#include "archiver/ListingModel.h"
#include "archiver/Main.h"
#include "BenchArchive.h"
#include "engine/UtilArchive.h"
#include "platform/MessageService.h"
#include "platform/Regional.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double Seconds(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int members = argc > 1 ? std::atoi(argv[1]) : 100000;

    char tmpl[] = "/tmp/vandrel-bench-XXXXXX";
    const std::string folder = std::string(::mkdtemp(tmpl)) + "/";
    const std::string archive = folder + "banc.qmz";
    WriteBenchArchive(archive, members);

    {
        TMainVandrel2002 window(folder);
        window.show();
        QApplication::processEvents();
        window.SetArchiveFile(archive);

        QElapsedTimer t;
        t.start();
        LoadArchive(window, true, nullptr);
        // The view has the rows once the model's last batch is out.
        while (window.ListingView->PendingRows() > 0)
            QApplication::processEvents();
        QApplication::processEvents();
        const double load = Seconds(t);

        t.restart();
        window.TrierLaListeClick(2);
        QApplication::processEvents();
        const double sort = Seconds(t);

        t.restart();
        window.SelectAll_ArchExecute();
        QApplication::processEvents();
        const double selectAll = Seconds(t);

        std::printf("membres            %d\n", window.Listing().Count());
        std::printf("chargement         %.3f s (objectif < 2 s)\n", load);
        std::printf("tri par dossier    %.3f s\n", sort);
        std::printf("tout sélectionner  %.3f s\n", selectAll);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
