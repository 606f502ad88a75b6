#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A private runtime folder for the whole test program (the update lock, window-class sockets),
// so that nothing of a real session is reached and nothing is left in the user's folders.
// Tests that need another one set their own.
class PrivateRuntimeForTests {
public:
    PrivateRuntimeForTests() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vandrel-run-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            m_path = tmpl;
            ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        }
    }
    ~PrivateRuntimeForTests() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    PrivateRuntimeForTests(const PrivateRuntimeForTests&) = delete;
    PrivateRuntimeForTests& operator=(const PrivateRuntimeForTests&) = delete;

private:
    std::string m_path;
};
