/*
 * Changes one environment variable for a scope and puts back what it was when the scope ends. A
 * variable that was not set before is removed again. Copying is forbidden, so the old value is
 * restored only once.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or, with nullopt, removes) an environment variable for a scope.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // Saved before the change; if the variable was unset, m_old stays empty.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvVar() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
