#pragma once

#include "common/HangGuard.h"
#include "common/TempDir.h"
#include "platform/Shell.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// A fake document opener, installed for its lifetime: it holds each document it is given until
// the test releases that document, then exits with the code written in it. It marks the start
// and the end of its run beside the document, so a test knows the opener has gone. Unreleased
// runs end by themselves after two minutes; the destructor releases them all. While it is
// installed, a verdict waits for the opener's end as long (a test that wants the deadline sets
// a short one): the verdict follows the release, however slowly the machine runs.
class HeldOpener {
public:
    explicit HeldOpener(const TempFolder& dir) : m_dir(dir) {
        m_script = dir.write("held-opener", R"(#!/bin/sh
: > "$1.started"
i=0
while [ ! -e "$1.go" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done
code=$(cat "$1")
: > "$1.ended"
exit "$code"
)");
        std::filesystem::permissions(m_script, std::filesystem::perms::owner_all);
        platform::SetDocumentOpener(m_script);
        platform::SetOpenerVerdictMs(kHangGuardMs);
    }
    ~HeldOpener() {
        for (const std::string& doc : m_documents)
            Release(doc);
        // Gone before their folder is, so that none reads a removed file (bounded).
        for (const std::string& doc : m_documents)
            for (int i = 0; i < 12000 && Started(doc) && !Ended(doc); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform::SetDocumentOpener("");
        platform::SetOpenerVerdictMs(0);
    }
    HeldOpener(const HeldOpener&) = delete;
    HeldOpener& operator=(const HeldOpener&) = delete;

    // A document of the folder on which the opener exits with this code; its full path.
    std::string Document(const std::string& name, int exitCode) {
        m_documents.push_back(m_dir.write(name, std::to_string(exitCode)));
        return m_documents.back();
    }
    // The opener's program, for programs that find their opener on the path.
    const std::string& Script() const { return m_script; }
    // Takes the document's marks away, for another run on it.
    void Rearm(const std::string& document) {
        for (const char* mark : {".go", ".started", ".ended"})
            std::filesystem::remove(document + mark);
    }
    void Release(const std::string& document) { std::ofstream(document + ".go").put('x'); }
    bool Started(const std::string& document) const {
        return std::filesystem::exists(document + ".started");
    }
    bool Ended(const std::string& document) const {
        return std::filesystem::exists(document + ".ended");
    }

private:
    const TempFolder& m_dir;
    std::string m_script;
    std::vector<std::string> m_documents;
};
