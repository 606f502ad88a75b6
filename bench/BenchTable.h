#pragma once

// What every benchmark shares: seeded inputs, medians, and the rows of the summary table that
// bench/run_all.sh gathers (job | ours (s) | peer (s) | ratio | target).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs a and b rounds times, swapping their order at every round: each run leaves write-back
// and cache state behind for the next, and neither side should always be the one that pays.
template <typename A, typename B> void Interleave(int rounds, A&& a, B&& b) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            a();
            b();
        } else {
            b();
            a();
        }
    }
}

inline const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A job against a peer: medians in seconds, the ratio against a ratio target. A failure, when
// given, stands in place of the verdict: the times of runs that failed say nothing.
inline void PrintPeerRow(const std::string& job, double ours, double peer,
                         const std::string& peerName, double target,
                         const std::string& failure = "") {
    const double ratio = peer > 0 ? ours / peer : 0;
    std::printf("| %s | %.3f | %.3f | %.3f | <= %.2f x %s: %s |\n", job.c_str(), ours, peer, ratio,
                target, peerName.c_str(),
                failure.empty() ? Verdict(peer > 0 && ratio <= target) : failure.c_str());
    std::fflush(stdout);
}

// A job without a peer: the median in seconds against a time target.
inline void PrintTimeRow(const std::string& job, double ours, double target) {
    std::printf("| %s | %.3f | - | - | <= %.2f s: %s |\n", job.c_str(), ours, target,
                Verdict(ours <= target));
    std::fflush(stdout);
}

// Small text files of 50 to 1 500 bytes, the same for a given seed; perFolder files to a
// subfolder ("d0000/"), or all in folder when perFolder is 0.
inline void WriteSmallFiles(const std::string& folder, int count, int perFolder,
                            unsigned seed = 20240101) {
    static const char* const kWords[] = {
        "archive", "dossier", "fichier", "copie",  "sauvegarde", "lundi", "mardi",   "rapport",
        "facture", "client",  "projet",  "compte", "version",    "note",  "réunion", "budget",
        "total",   "page",    "ligne",   "date",   "mise",       "jour",  "envoi",   "reçu"};
    constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::mt19937 gen(seed);
    std::uniform_int_distribution<std::size_t> size(50, 1500);
    std::uniform_int_distribution<std::size_t> word(0, kWordCount - 1);
    std::uniform_int_distribution<int> number(0, 99999);
    std::string current;
    for (int i = 0; i < count; ++i) {
        std::string dir = folder;
        if (perFolder > 0) {
            char sub[16];
            std::snprintf(sub, sizeof sub, "d%04d/", i / perFolder);
            dir += sub;
        }
        if (dir != current) {
            std::filesystem::create_directories(dir);
            current = dir;
        }
        const std::size_t want = size(gen);
        std::string text;
        while (text.size() < want) {
            text += kWords[word(gen)];
            text += (gen() % 8 == 0) ? " " + std::to_string(number(gen)) + "\n" : " ";
        }
        text.resize(want);
        std::ofstream(dir + "f" + std::to_string(i) + ".txt", std::ios::binary) << text;
    }
}
