// The self-extractor stub. A built program is this file, then a whole .qmz archive, then the
// size of this file as a 32-bit little-endian integer; run, it extracts every member below a
// folder, rebuilding the stored tree.
#include "platform/FileSys.h"
#include "sfx/Extract.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

void PrintUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage : %s [dossier]\n"
                 "Extrait les fichiers de l'archive contenue dans ce programme sous le dossier\n"
                 "indiqué (le dossier courant par défaut), en recréant leur arborescence.\n"
                 "  -h, --help   affiche cette aide\n",
                 program);
}

} // namespace

int main(int argc, char** argv) {
    // The system's reasons for a failure in the user's language.
    std::setlocale(LC_ALL, "");
    const char* program = argc > 0 ? argv[0] : "sfx";
    std::string folder = ".";
    if (argc > 2) {
        PrintUsage(stderr, program);
        return kExitUsage;
    }
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout, program);
            return kExitOk;
        }
        // A folder whose name starts with "-" is reached as "./-name".
        if (arg.empty() || arg.starts_with('-')) {
            PrintUsage(stderr, program);
            return kExitUsage;
        }
        folder = arg;
    }
    try {
        return Extract("/proc/self/exe", platform::IncludeTrailingPathDelimiter(folder));
    } catch (const std::exception& e) {
        PrintLine(stderr, std::string("Erreur : ") + e.what());
        return kExitFailed;
    }
}
