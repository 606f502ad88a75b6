// Times the engine against zip and unzip, each job side by side with its peer in interleaved
// runs, and prints medians. Run by hand:
//   ./build/bench/engine_bench [tree] [--keep] [--runs N] [--jobs LIST] [--rows]
//       [--number N] [--tag TEXT] [--update-target R] [--small-files K] [--many-files M]
//       [--big-files F] [--big-mb MB]
// Jobs (comma-separated, default update,restore,load):
//   update         unattended update of a copy of tree (default /usr/include) vs zip -q -6 -r
//   restore        restore of every member of that archive vs unzip -q of zip's archive
//   sfx            the self-extractor built from that archive, run into a folder, vs unzip -q
//   small          unattended update of K small files (50-1 500 bytes, seeded) vs zip
//   many           unattended update of M small files vs zip
//   restore-small  restore of M small files vs unzip
//   sfx-small      the self-extractor of M small files, run into a folder, vs unzip
//   load           the engine's load of a 100 000-member archive
//   startup        Vandrel /ORLIMET started on an archive of K members, up to the update
//   program        the whole Vandrel /ORLIMET run (start, load, add of the selection list,
//                  update) on K and on M small files, from an archive without members
//   memory         peak memory of an unattended update of F files of MB megabytes vs zip
//   plain          the unattended update of the tree, of K and of M small files against the
//                  plainest pipeline that writes the same bytes (workers pack, one thread writes)
// --peer tar puts tar cf - . | pigz -6 and tar xzf in the place of zip and unzip, with their
// targets; --offset K adds K to every row's number.
// --rows prints the summary table's rows on stdout and the details on stderr.
#include "BenchArchive.h"
#include "BenchTable.h"
#include "tests/common/EngineRecorder.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveWriter.h"
#include "engine/MemberPack.h"
#include "engine/SelfExtractorFile.h"
#include "engine/UtilArchive.h"
#include "engine/WorkerThreads.h"
#include "platform/DosDate.h"
#include "platform/FileStream.h"
#include "platform/Mounts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Details go here: stdout, or stderr when stdout carries the table's rows.
std::FILE* g_log = stdout;

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fflush(g_log);
}

// Wall time and processor time of a step. The processor time (user + system, of every thread
// of the process or of the child waited for) stays meaningful on a machine busy with other
// work; peak memory only for a child.
struct Timing {
    double wall = 0;
    double cpu = 0;
    long maxRssKb = 0;
    bool ok = true;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

Timing TimeIt(const std::function<void()>& run) {
    // The write-back of the step before must not be charged to this one.
    ::sync();
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            CpuSeconds() - cpu, 0, true};
}

// Runs a program without a shell, so that no path is ever parsed as a command, and measures
// it from its own resource usage. Its output is dropped, as zip and unzip are run quiet (the
// self-extractor names each file it writes); its errors go to the log; a failure is reported.
Timing RunProgram(const std::vector<std::string>& args, const std::string& folder,
                  int expectedStatus = 0) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return {};
    }
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(::fileno(g_log), 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    Timing t{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             Seconds(u.ru_utime) + Seconds(u.ru_stime), u.ru_maxrss,
             WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus};
    if (!t.ok)
        Log("  %s failed (status %d)\n", args[0].c_str(), status);
    return t;
}

// The lines a program writes on its output, read through a pipe (no shell); nullopt when it
// fails.
std::optional<std::vector<std::string>> OutputLines(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TreeSummary {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    bool operator==(const TreeSummary&) const = default;
};

TreeSummary Summarize(const std::string& folder) {
    TreeSummary s;
    if (!fs::exists(folder))
        return s;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            ++s.files;
            s.bytes += e.file_size();
        }
    return s;
}

double MB(std::uintmax_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// A host holding the tree's regular files as new rows, over an archive without members: the
// state an unattended update starts from.
void PrepareUpdate(EngineRecorder& host, const std::string& tree, const std::string& archive) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    host.listing.Clear();
    host.boxes.clear();
    host.labelFiles.clear();
    for (const fs::path& f : files) {
        TListingRow row;
        row.Caption = f.filename().string();
        row.Folder = f.parent_path().string() + "/";
        row.TypeName = "Fichier";
        row.ImageIndex = TListingRow::New;
        host.listing.Add(std::move(row));
    }
    host.session.SetArchiveFile(archive);
    fs::remove(archive);
    platform::FileStream empty(archive, platform::OpenMode::Create);
    WriteArchiveHeader(empty, "");
    empty.Close();
}

// A message box in a run means it did not do all its work: true when there was none.
bool ReportBoxes(const EngineRecorder& host) {
    for (const std::string& text : host.BoxTexts())
        Log("  box: %s\n", text.c_str());
    return host.boxes.empty();
}

// The plainest pipeline that writes the update's bytes: the sorted files of a folder packed by
// worker threads, each with its own deflate stream, into memory, and written in order by one
// thread with the records the update writes (one record buffer for the run, the type name of
// PrepareUpdate's rows, size and date from the file after packing), after the header given.
// Nothing else: no listing, no budget, no checks. What the update costs beyond it is its own.
class VectorSink final : public PackSink {
public:
    void Put(const void* data, std::size_t n) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    }
    std::vector<unsigned char> m_bytes;
};

void PlainPipeline(const std::vector<std::string>& files, const TArchiveHeader& header,
                   const PackSettings& settings, const std::string& out, int workers) {
    struct Packed {
        std::vector<unsigned char> bytes;
        struct stat after {};
        bool done = false;
    };
    std::vector<Packed> packed(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> written{0};
    std::mutex mutex;
    std::condition_variable ready;
    constexpr std::size_t kBlock = 16;
    constexpr std::size_t kAhead = 8192; // files packed ahead of the writer at most
    auto work = [&] {
        MemberDeflater deflater;
        for (;;) {
            const std::size_t first = next.fetch_add(kBlock);
            if (first >= files.size())
                return;
            while (first > written.load() + kAhead)
                std::this_thread::yield();
            const std::size_t last = std::min(files.size(), first + kBlock);
            for (std::size_t i = first; i < last; ++i) {
                platform::FileStream source(files[i], platform::OpenMode::Read,
                                            platform::Share::DenyNone);
                VectorSink sink;
                deflater.Pack(source, fs::path(files[i]).filename().string(), settings, sink,
                              nullptr);
                ::fstat(source.Handle(), &packed[i].after);
                packed[i].bytes = std::move(sink.m_bytes);
            }
            {
                const std::lock_guard lock(mutex);
                for (std::size_t i = first; i < last; ++i)
                    packed[i].done = true;
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(work);
    ArchiveWriter writer(out);
    writer.WriteHeader(header);
    TArchiveEntry record;
    for (std::size_t i = 0; i < files.size(); ++i) {
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return packed[i].done; });
        }
        const fs::path file(files[i]);
        record.SetName(file.filename().string());
        record.SetPath(file.parent_path().string() + "/");
        record.SetFileDate(platform::TimeToDosDateTime(packed[i].after.st_mtime).value_or(0));
        record.SetTypeName("Fichier");
        record.SetFiller(0);
        record.SetSize(static_cast<std::int32_t>(packed[i].after.st_size));
        record.SetPackedSize(static_cast<std::int32_t>(packed[i].bytes.size()));
        writer.AppendMember(record, packed[i].bytes.data(), packed[i].bytes.size());
        std::vector<unsigned char>().swap(packed[i].bytes);
        written = i;
    }
    writer.Finish();
    for (std::thread& t : threads)
        t.join();
}

struct Medians {
    double wall = 0;
    double cpu = 0;
};

Medians MediansOf(const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {Median(wall), Median(cpu)};
}

struct Options {
    std::string source = "/usr/include";
    bool keep = false;
    bool rows = false;
    int runs = 1;
    std::set<std::string> jobs;
    int number = 0; // every row numbered so when set
    std::string tag;
    double updateTarget = 0.40;
    int smallFiles = 10000;
    int manyFiles = 100000;
    int bigFiles = 4;
    int bigMb = 400;
    // "zip": zip -6 and unzip; "tar": tar | pigz -6 and tar xzf.
    std::string peer = "zip";
    // Added to every row's number, for the rows of another peer.
    int offset = 0;
    double restoreTarget = 0; // 0: each restore job's own
    std::string self;
};

class Bench {
public:
    Bench(const Options& o, std::string root) : m_o(o), m_root(std::move(root)) {
        m_host.session.SetTempDir(m_root + "work/");
        fs::create_directories(m_host.session.TempDir());
        RestoreMode = 0;
        RestoreToOrigin = false;
        RestoreRebuildTree = true;
    }

    // The details, and the row when printing rows; a run that failed or wrote a wrong tree
    // (counted in m_faults) marks the row, whatever its times.
    void Row(int number, const std::string& job, const Medians& ours, const Medians& peer,
             const std::string& peerName, double target) {
        Log("  %-40s ours %8.3f s (cpu %8.3f s)  %s %8.3f s (cpu %8.3f s)  ratio %.3f, cpu %.3f "
            "(target <= %.2f)\n",
            job.c_str(), ours.wall, ours.cpu, peerName.c_str(), peer.wall, peer.cpu,
            ours.wall / peer.wall, ours.cpu / peer.cpu, target);
        if (m_faults > 0)
            Log("  %s: %d failed or wrong run(s)\n", job.c_str(), m_faults);
        if (m_o.rows)
            PrintPeerRow(Label(number, job), ours.wall, peer.wall, peerName, target,
                         m_faults > 0 ? "FAILED RUNS, see the log" : "");
        m_faults = 0;
    }

    void ClearFaults() { m_faults = 0; }

    // The members of the archive written and the files of the folder, counted as a failure when
    // they differ.
    std::pair<int, std::size_t> MembersAndFiles(const std::string& archive,
                                                const std::string& folder) {
        EngineRecorder written;
        written.session.SetArchiveFile(archive);
        LoadArchive(written, false, nullptr);
        const std::size_t files = Summarize(folder).files;
        Count(static_cast<std::size_t>(written.listing.Count()) == files);
        return {written.listing.Count(), files};
    }

    // The peer's archive read back whole by its own tool (every member's data checked), and
    // its files counted against the folder's: a failure when they differ.
    void CheckPeerArchive(const std::string& archive, const std::string& folder) {
        const std::size_t files = Summarize(folder).files;
        std::optional<std::vector<std::string>> names;
        bool whole = false;
        if (m_o.peer == "tar") {
            whole = RunProgram({"pigz", "-t", archive}, m_root).ok;
            names = OutputLines({"tar", "tzf", archive});
        } else {
            whole = RunProgram({"unzip", "-tqq", archive}, m_root).ok;
            names = OutputLines({"unzip", "-Z1", archive});
        }
        std::size_t count = 0;
        if (names)
            for (const std::string& n : *names)
                if (!n.empty() && n.back() != '/')
                    ++count;
        Count(whole && names && count == files);
        Log("  %s: %s, %zu files of %zu\n", PackPeerName(), whole ? "whole" : "DAMAGED", count,
            files);
    }

    void Count(bool ok) {
        if (!ok)
            ++m_faults;
    }

    // Update and zip of the same folder, interleaved; the archives are left in place.
    void UpdateAgainstZip(int number, const std::string& job, const std::string& folder,
                          const std::string& name, double target) {
        const std::string archive = m_root + "out/" + name + ".qmz";
        const std::string zip = m_root + "out/" + name + PeerExtension();
        std::vector<Timing> ours, peer;
        Interleave(
            m_o.runs,
            [&] {
                PrepareUpdate(m_host, folder, archive);
                ours.push_back(TimeIt([&] { AutoUpdateArchive(m_host); }));
                Count(ReportBoxes(m_host));
            },
            [&] {
                fs::remove(zip);
                peer.push_back(PackPeer(folder, zip));
                Count(peer.back().ok);
            });
        CheckPeerArchive(zip, folder);
        // The unattended update shows no box for a file it leaves out: the archive tells.
        const auto [members, files] = MembersAndFiles(archive, folder);
        Log("  archive %.2f MB, %d members of %zu files; %s %.2f MB\n", MB(fs::file_size(archive)),
            members, files, PackPeerName(), MB(fs::file_size(zip)));
        Row(number, job, MediansOf(ours), MediansOf(peer), PackPeerName(), target);
    }

    // The update against the plain pipeline, both writing the same bytes, interleaved.
    void UpdateAgainstPlain(int number, const std::string& job, const std::string& folder,
                            const std::string& name, double target) {
        const std::string archive = m_root + "out/" + name + ".qmz";
        const std::string plain = m_root + "out/" + name + "-plain.qmz";
        std::vector<fs::path> sorted;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                sorted.push_back(e.path());
        std::sort(sorted.begin(), sorted.end());
        const std::vector<std::string> files(sorted.begin(), sorted.end());
        const int workers = std::max(1, WorkerCount(-1, 64));
        std::vector<Timing> ours, peer;
        Interleave(
            m_o.runs,
            [&] {
                PrepareUpdate(m_host, folder, archive);
                ours.push_back(TimeIt([&] { AutoUpdateArchive(m_host); }));
                Count(ReportBoxes(m_host));
            },
            [&] {
                fs::remove(plain);
                TArchiveHeader header;
                {
                    platform::FileStream made(archive, platform::OpenMode::Read);
                    header = ReadArchiveHeader(made);
                }
                peer.push_back(TimeIt([&] {
                    PlainPipeline(files, header, PackSettings::Of(m_host.gzip), plain, workers);
                }));
            });
        const bool same = fs::file_size(archive) == fs::file_size(plain) &&
                          ReadWhole(archive) == ReadWhole(plain);
        Count(same);
        Log("  %s: the plain pipeline's archive %s the update's (%d workers)\n", job.c_str(),
            same ? "is byte for byte" : "DIFFERS FROM", workers);
        const Medians o = MediansOf(ours);
        const Medians p = MediansOf(peer);
        if (m_o.rows) {
            std::printf("| %s | %.3f | %.3f | %.3f | <= %.2f x plain pipeline: %s |\n",
                        Label(number, job).c_str(), o.wall, p.wall, o.wall / p.wall, target,
                        m_faults > 0 ? "FAILED RUNS, see the log"
                                     : Verdict(o.wall / p.wall <= target));
            std::fflush(stdout);
        }
        Log("  %-40s ours %8.3f s (cpu %8.3f s)  plain %8.3f s (cpu %8.3f s)  ratio %.3f\n",
            job.c_str(), o.wall, o.cpu, p.wall, p.cpu, o.wall / p.wall);
        m_faults = 0;
    }

    // Makes the archive and zip's archive once, untimed, unless a timed job made them.
    void EnsureArchives(const std::string& folder, const std::string& name) {
        const std::string archive = m_root + "out/" + name + ".qmz";
        const std::string zip = m_root + "out/" + name + PeerExtension();
        if (!fs::exists(archive)) {
            PrepareUpdate(m_host, folder, archive);
            AutoUpdateArchive(m_host);
            Count(ReportBoxes(m_host));
        }
        if (!fs::exists(zip))
            Count(PackPeer(folder, zip).ok);
    }

    // Restore of every member (or the self-extractor when sfx is given) against unzip, each
    // into a fresh folder, checked against the input.
    void RestoreAgainstUnzip(int number, const std::string& job, const std::string& folder,
                             const std::string& name, const std::string& sfx, double target) {
        EnsureArchives(folder, name);
        const std::string archive = m_root + "out/" + name + ".qmz";
        const std::string zip = m_root + "out/" + name + PeerExtension();
        const TreeSummary input = Summarize(folder);
        const std::string ourFolder = m_root + "ours/";
        const std::string peerFolder = m_root + "peer/";
        std::vector<Timing> ours, peer;
        auto check = [&](const std::string& where, const char* who) {
            const TreeSummary got = Summarize(where);
            Count(got == input);
            if (!(got == input))
                Log("  %s: %zu files, %.1f MB, DIFFERS FROM INPUT (%zu files, %.1f MB)\n", who,
                    got.files, MB(got.bytes), input.files, MB(input.bytes));
            fs::remove_all(where);
        };
        Interleave(
            m_o.runs,
            [&] {
                fs::create_directories(ourFolder);
                if (sfx.empty()) {
                    m_host.session.SetArchiveFile(archive);
                    m_host.boxes.clear();
                    m_host.labelFiles.clear();
                    RestoreFolder = ourFolder;
                    ours.push_back(TimeIt([&] { RestoreFiles(m_host); }));
                    Count(ReportBoxes(m_host));
                } else {
                    // As a user runs it: the program, given the folder to extract into.
                    ours.push_back(RunProgram({sfx, ourFolder}, m_root));
                    Count(ours.back().ok);
                }
                check(ourFolder, sfx.empty() ? "restore" : "self-extractor");
            },
            [&] {
                if (m_o.peer == "tar") {
                    fs::create_directories(peerFolder);
                    peer.push_back(RunProgram({"tar", "xzf", zip, "-C", peerFolder}, m_root));
                } else {
                    peer.push_back(RunProgram({"unzip", "-q", zip, "-d", peerFolder}, m_root));
                }
                Count(peer.back().ok);
                check(peerFolder, UnpackPeerName());
            });
        Row(number, job, MediansOf(ours), MediansOf(peer), UnpackPeerName(), target);
    }

    std::string SelfExtractorOf(const std::string& name) {
        const std::string program = m_root + "out/" + name + "-sfx";
        if (!fs::exists(program))
            BuildSelfExtractor(SFX_STUB_BUILT, m_root + "out/" + name + ".qmz", program);
        return program;
    }

    void Load() {
        constexpr int kMembers = 100000;
        const std::string archive = m_root + "out/many.qmz";
        WriteBenchArchive(archive, kMembers);
        m_host.session.SetArchiveFile(archive);
        std::vector<double> times;
        for (int i = 0; i < m_o.runs; ++i) {
            m_host.listing.Clear();
            times.push_back(TimeIt([&] { LoadArchive(m_host, false, nullptr); }).wall);
        }
        Log("  %-40s %8.3f s, %d rows\n", "engine load of 100 000 members", Median(times),
            m_host.listing.Count());
    }

    // The unattended run's start, as the scheduler starts it, up to where the update would begin:
    // "Orlimet.cfg" names an archive of K members whose files are there and a selection list
    // that is not, so the run loads the archive and ends, with the status of a run that had
    // nothing to update. The program is a copy of the built
    // one in a folder of the run, with its settings files beside it.
    void Startup(int number) {
        constexpr int kNothingToUpdate = 2;
        const std::string folder = m_root + "startup/files";
        WriteSmallFiles(folder + "/", m_o.smallFiles, 2);
        const std::string archive = m_root + "startup/sauvegarde.qmz";
        PrepareUpdate(m_host, folder, archive);
        AutoUpdateArchive(m_host);
        Count(ReportBoxes(m_host));
        const std::string empty = m_root + "startup/vide.qmz";
        {
            platform::FileStream out(empty, platform::OpenMode::Create);
            WriteArchiveHeader(out, "");
            out.Close();
        }
        const std::string program = m_root + "startup/prog/";
        fs::create_directories(program);
        fs::copy_file(VANDREL_BUILT, program + "Vandrel");
        auto settings = [&](const std::string& named) {
            platform::FileStream cfg(program + "Orlimet.cfg", platform::OpenMode::Create);
            const std::string text = "[Archive]\r\nAuto_Arch=" + named +
                                     "\r\n[Script]\r\nAuto_Script=" + m_root +
                                     "startup/absente.wnx\r\n";
            cfg.Write(text.data(), text.size());
            cfg.Close();
        };
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<Timing> ours, peer;
        Interleave(
            m_o.runs,
            [&] {
                settings(archive);
                ours.push_back(
                    RunProgram({program + "Vandrel", "/ORLIMET"}, m_root, kNothingToUpdate));
                Count(ours.back().ok);
            },
            [&] {
                settings(empty);
                peer.push_back(
                    RunProgram({program + "Vandrel", "/ORLIMET"}, m_root, kNothingToUpdate));
                Count(peer.back().ok);
            });
        fs::remove_all(m_root + "startup");
        const Medians o = MediansOf(ours);
        const Medians p = MediansOf(peer);
        const std::string job =
            "unattended start-up, load of " + std::to_string(m_o.smallFiles) + " members";
        Log("  %-40s %8.3f s (cpu %.3f s); with an archive without members %.3f s\n", job.c_str(),
            o.wall, o.cpu, p.wall);
        if (m_o.rows) {
            constexpr double kTarget = 0.10;
            std::printf("| %s | %.3f | %.3f (no members) | - | <= %.2f s: %s |\n",
                        Label(number, job).c_str(), o.wall, p.wall, kTarget,
                        m_faults > 0 ? "FAILED RUNS, see the log" : Verdict(o.wall <= kTarget));
            std::fflush(stdout);
        }
        m_faults = 0;
    }

    // The whole unattended run as the scheduler starts it: "Orlimet.cfg" names an archive
    // without members and a selection list of one folder entry, so the run adds every file of
    // the folder and updates the archive. Against the peer packing the same folder.
    void Program(int number, const std::string& folder, const std::string& what) {
        const std::string base = m_root + "program/";
        const std::string program = base + "prog/";
        fs::create_directories(program);
        if (!fs::exists(program + "Vandrel"))
            fs::copy_file(VANDREL_BUILT, program + "Vandrel");
        const std::string archive = base + "sauvegarde.qmz";
        const std::string list = base + "liste.wnx";
        {
            platform::FileStream out(list, platform::OpenMode::Create);
            const std::string line = folder + "/*.*\r\n";
            out.Write(line.data(), line.size());
            out.Close();
            platform::FileStream cfg(program + "Orlimet.cfg", platform::OpenMode::Create);
            const std::string text = "[Archive]\r\nAuto_Arch=" + archive +
                                     "\r\n[Script]\r\nAuto_Script=" + list + "\r\n";
            cfg.Write(text.data(), text.size());
            cfg.Close();
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string peerArchive = m_root + "out/program" + PeerExtension();
        std::vector<Timing> ours, peer;
        Interleave(
            m_o.runs,
            [&] {
                fs::remove(archive);
                {
                    platform::FileStream empty(archive, platform::OpenMode::Create);
                    WriteArchiveHeader(empty, "");
                    empty.Close();
                }
                ours.push_back(RunProgram({program + "Vandrel", "/ORLIMET"}, base));
                Count(ours.back().ok);
            },
            [&] {
                fs::remove(peerArchive);
                peer.push_back(PackPeer(folder, peerArchive));
                Count(peer.back().ok);
            });
        CheckPeerArchive(peerArchive, folder);
        const auto [members, files] = MembersAndFiles(archive, folder);
        Log("  archive %.2f MB, %d members of %zu files\n", MB(fs::file_size(archive)), members,
            files);
        Row(number, "Vandrel /ORLIMET, " + what, MediansOf(ours), MediansOf(peer), PackPeerName(),
            m_o.peer == "tar" ? m_o.updateTarget : 0.80);
        fs::remove(archive);
    }

    // Peak memory of the update in a child of its own (this program again), against zip's.
    void Memory(int number) {
        const std::string folder = m_root + "big/data";
        WriteBigFiles(folder);
        const std::string archive = m_root + "out/big.qmz";
        const std::string zip = m_root + "out/big.zip";
        std::vector<double> ours, peer, oursTime, peerTime;
        Interleave(
            m_o.runs,
            [&] {
                const Timing t = RunProgram(
                    {m_o.self, "--child-update", folder, archive, m_root + "work/"}, m_root);
                Count(t.ok);
                ours.push_back(static_cast<double>(t.maxRssKb) / 1024);
                oursTime.push_back(t.wall);
                fs::remove(archive);
            },
            [&] {
                const Timing t = RunProgram({"zip", "-q", "-6", "-r", zip, "data"}, m_root + "big");
                Count(t.ok);
                peer.push_back(static_cast<double>(t.maxRssKb) / 1024);
                peerTime.push_back(t.wall);
                fs::remove(zip);
            });
        fs::remove_all(m_root + "big");
        const std::string job = "peak memory, update of " + std::to_string(m_o.bigFiles) + " x " +
                                std::to_string(m_o.bigMb) + " MB";
        Log("  %-40s ours %.1f MiB (%.2f s), zip %.1f MiB (%.2f s)\n", job.c_str(), Median(ours),
            Median(oursTime), Median(peer), Median(peerTime));
        if (m_o.rows) {
            constexpr double kTargetMiB = 300;
            std::printf("| %s | %.1f MiB | %.1f MiB | %.2f | <= %.0f MiB: %s |\n",
                        Label(number, job).c_str(), Median(ours), Median(peer),
                        Median(ours) / Median(peer), kTargetMiB,
                        m_faults > 0 ? "FAILED RUNS, see the log"
                                     : Verdict(Median(ours) <= kTargetMiB));
            std::fflush(stdout);
        }
    }

private:
    const char* PeerExtension() const { return m_o.peer == "tar" ? ".tgz" : ".zip"; }
    const char* PackPeerName() const { return m_o.peer == "tar" ? "tar|pigz" : "zip"; }
    const char* UnpackPeerName() const { return m_o.peer == "tar" ? "tar xzf" : "unzip"; }

    // The peer's archive of a folder: zip -6 of the folder, or tar of its content through
    // pigz -6 (the shell only joins the two; the paths are its arguments, never parsed).
    Timing PackPeer(const std::string& folder, const std::string& out) const {
        const fs::path f(folder);
        if (m_o.peer == "tar")
            return RunProgram({"sh", "-c", "tar cf - . | pigz -6 >\"$1\"", "sh", out}, folder);
        return RunProgram({"zip", "-q", "-6", "-r", out, f.filename().string()},
                          f.parent_path().string());
    }

    std::string Label(int number, const std::string& job) const {
        return std::to_string((m_o.number ? m_o.number : number) + m_o.offset) + ". " + job +
               (m_o.tag.empty() ? "" : ", " + m_o.tag);
    }

    // Blocks of text and of random bytes in turn, as a disk of documents and photos holds.
    void WriteBigFiles(const std::string& folder) const {
        fs::create_directories(folder);
        constexpr std::size_t kBlock = 1 << 20;
        std::mt19937_64 gen(7);
        std::string text;
        for (int i = 0; text.size() < kBlock; ++i)
            text += "ligne " + std::to_string(i) + " d'un document ordinaire, sans rien de rare\n";
        text.resize(kBlock);
        std::string noise(kBlock, '\0');
        for (int f = 0; f < m_o.bigFiles; ++f) {
            const std::string path = folder + "/gros" + std::to_string(f) + ".bin";
            platform::FileStream out(path, platform::OpenMode::Create);
            for (std::size_t written = 0; written < static_cast<std::size_t>(m_o.bigMb) * 1000000;
                 written += kBlock) {
                if ((written / kBlock) % 2 == 0) {
                    out.Write(text.data(), kBlock);
                } else {
                    for (std::size_t k = 0; k < kBlock; k += 8) {
                        const std::uint64_t v = gen();
                        std::memcpy(noise.data() + k, &v, 8);
                    }
                    out.Write(noise.data(), kBlock);
                }
            }
            out.Close();
        }
    }

    const Options& m_o;
    std::string m_root;
    EngineRecorder m_host;
    int m_faults = 0;
};

// The child of the memory job: one unattended update, nothing else in the process.
int ChildUpdate(const std::string& folder, const std::string& archive, const std::string& work) {
    EngineRecorder host;
    host.session.SetTempDir(work);
    PrepareUpdate(host, folder, archive);
    const int files = host.listing.Count();
    AutoUpdateArchive(host);
    for (const std::string& text : host.BoxTexts())
        std::fprintf(stderr, "box: %s\n", text.c_str());
    EngineRecorder written;
    written.session.SetArchiveFile(archive);
    LoadArchive(written, false, nullptr);
    if (written.listing.Count() != files)
        std::fprintf(stderr, "%d members for %d files\n", written.listing.Count(), files);
    return host.boxes.empty() && written.listing.Count() == files ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child-update") == 0)
        return ChildUpdate(argv[2], argv[3], argv[4]);
    Options o;
    o.self = fs::canonical("/proc/self/exe").string();
    bool updateTargetGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--keep")
            o.keep = true;
        else if (a == "--rows")
            o.rows = true;
        else if (a == "--runs")
            o.runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--jobs") {
            std::stringstream list(next());
            for (std::string job; std::getline(list, job, ',');)
                o.jobs.insert(job);
        } else if (a == "--number")
            o.number = std::atoi(next().c_str());
        else if (a == "--tag")
            o.tag = next();
        else if (a == "--update-target") {
            o.updateTarget = std::atof(next().c_str());
            updateTargetGiven = true;
        } else if (a == "--small-files")
            o.smallFiles = std::atoi(next().c_str());
        else if (a == "--many-files")
            o.manyFiles = std::atoi(next().c_str());
        else if (a == "--big-files")
            o.bigFiles = std::atoi(next().c_str());
        else if (a == "--big-mb")
            o.bigMb = std::atoi(next().c_str());
        else if (a == "--peer") {
            o.peer = next();
            if (o.peer != "zip" && o.peer != "tar") {
                std::fprintf(stderr, "--peer takes zip or tar\n");
                return 2;
            }
        } else if (a == "--offset")
            o.offset = std::atoi(next().c_str());
        else if (a == "--restore-target")
            o.restoreTarget = std::atof(next().c_str());
        else if (a.starts_with("--")) {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        } else
            o.source = a;
    }
    if (o.jobs.empty())
        o.jobs = {"update", "restore", "load"};
    if (o.peer == "tar" && !updateTargetGiven)
        o.updateTarget = 1.00;
    if (o.rows)
        g_log = stderr;
    auto wants = [&](const char* job) { return o.jobs.count(job) > 0; };

    std::string rootTemplate = platform::TempPath() + "engine-bench-XXXXXX";
    if (!::mkdtemp(rootTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = rootTemplate + "/";
    fs::create_directories(root + "out");
    // The processors this process may run on (taskset narrows them), beside those online.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable =
        ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    Log("engine_bench: %d run(s) per side, %d of %ld processors usable\n", o.runs, usable,
        ::sysconf(_SC_NPROCESSORS_ONLN));
    Bench bench(o, root);

    // A job that throws (its input gone, a full disk) gets a failed row; the others still run.
    int status = 0;
    auto guarded = [&](int number, const std::function<void()>& job) {
        try {
            job();
        } catch (const std::exception& e) {
            // The engine's messages break lines with CR; a table cell holds one line.
            std::string what = e.what();
            std::replace_if(
                what.begin(), what.end(), [](char c) { return c == '\r' || c == '\n' || c == '|'; },
                ' ');
            Log("  job %d failed: %s\n", number, what.c_str());
            if (o.rows)
                std::printf("| %d. (failed: %s) | - | - | - | FAILED |\n",
                            o.number ? o.number : number, what.c_str());
            std::fflush(stdout);
            bench.ClearFaults();
            status = 1;
        }
    };

    // The update against the plain pipeline that writes the same bytes.
    constexpr double kPlainTarget = 1.20;
    if (wants("update") || wants("restore") || wants("sfx") || wants("plain")) {
        // A private copy keeps the input stable while the system updates its own files; links
        // are left out, so that both sides archive the same regular files.
        const std::string tree = root + "tree/include";
        bool copied = false;
        guarded(1, [&] {
            const Timing copy = TimeIt([&] {
                fs::create_directories(root + "tree");
                fs::copy(o.source, tree,
                         fs::copy_options::recursive | fs::copy_options::skip_symlinks);
            });
            const TreeSummary input = Summarize(tree);
            Log("copied %s: %zu files, %.1f MB in %.2f s\n", o.source.c_str(), input.files,
                MB(input.bytes), copy.wall);
            copied = true;
        });
        const std::string what = "copy of " + o.source;
        const bool tar = o.peer == "tar";
        auto restoreTarget = [&](double zip, double tarTarget) {
            return o.restoreTarget > 0 ? o.restoreTarget : tar ? tarTarget : zip;
        };
        if (copied && wants("update"))
            guarded(1, [&] {
                bench.UpdateAgainstZip(1, "update, " + what, tree, "tree", o.updateTarget);
            });
        if (copied && wants("plain"))
            guarded(20, [&] {
                bench.UpdateAgainstPlain(20, "update, " + what, tree, "tree", kPlainTarget);
            });
        if (copied && wants("restore"))
            guarded(4, [&] {
                bench.RestoreAgainstUnzip(4, "restore, " + what, tree, "tree", "",
                                          restoreTarget(0.80, 0.60));
            });
        if (copied && wants("sfx"))
            guarded(6, [&] {
                bench.EnsureArchives(tree, "tree");
                bench.RestoreAgainstUnzip(6, "self-extractor, " + what, tree, "tree",
                                          bench.SelfExtractorOf("tree"), restoreTarget(0.80, 0.60));
            });
        fs::remove_all(root + "tree");
    }
    const double smallTarget = o.peer == "tar" ? 1.00 : 0.80;
    if (wants("small") || wants("plain"))
        guarded(2, [&] {
            const std::string folder = root + "small/files";
            WriteSmallFiles(folder + "/", o.smallFiles, 0);
            const std::string what = "update, " + std::to_string(o.smallFiles) + " small files";
            if (wants("small"))
                bench.UpdateAgainstZip(2, what, folder, "small", smallTarget);
            if (wants("plain"))
                bench.UpdateAgainstPlain(20, what, folder, "small", kPlainTarget);
            fs::remove_all(root + "small");
        });
    if (wants("many") || wants("restore-small") || wants("sfx-small") || wants("plain"))
        guarded(5, [&] {
            const std::string folder = root + "many/files";
            WriteSmallFiles(folder + "/", o.manyFiles, 1000);
            const std::string count = std::to_string(o.manyFiles) + " small files";
            const double target = o.restoreTarget > 0 ? o.restoreTarget
                                  : o.peer == "tar"   ? 0.80
                                                      : 1.0;
            if (wants("many"))
                bench.UpdateAgainstZip(2, "update, " + count, folder, "many", smallTarget);
            if (wants("plain"))
                bench.UpdateAgainstPlain(20, "update, " + count, folder, "many", kPlainTarget);
            if (wants("restore-small"))
                bench.RestoreAgainstUnzip(5, "restore, " + count, folder, "many", "", target);
            if (wants("sfx-small")) {
                bench.EnsureArchives(folder, "many");
                bench.RestoreAgainstUnzip(6, "self-extractor, " + count, folder, "many",
                                          bench.SelfExtractorOf("many"), target);
            }
            fs::remove_all(root + "many");
        });
    if (wants("program"))
        guarded(14, [&] {
            for (const int count : {o.smallFiles, o.manyFiles}) {
                const std::string folder = root + "program-files/files";
                WriteSmallFiles(folder + "/", count, 1000);
                bench.Program(14, folder, std::to_string(count) + " small files");
                fs::remove_all(root + "program-files");
            }
            fs::remove_all(root + "program");
        });
    if (wants("load"))
        guarded(0, [&] { bench.Load(); });
    if (wants("startup"))
        guarded(18, [&] { bench.Startup(18); });
    if (wants("memory"))
        guarded(11, [&] { bench.Memory(11); });

    std::error_code ignored;
    if (!o.keep)
        fs::remove_all(root, ignored);
    else
        Log("kept %s\n", root.c_str());
    return status;
}
