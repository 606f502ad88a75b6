#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Errors raised by the platform layer. what() is the French text shown to the user (UTF-8);
// sysError() keeps the errno that caused it, 0 when none.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, int sysError = 0)
        : std::runtime_error(text), m_sysError(sysError) {}
    int sysError() const noexcept { return m_sysError; }

private:
    int m_sysError;
};

// "Impossible d'ouvrir le fichier %s"
class FileOpenError : public Error {
public:
    FileOpenError(const std::string& path, int sysError);
};

// "Impossible de créer le fichier %s"
class FileCreateError : public Error {
public:
    FileCreateError(const std::string& path, int sysError);
};

// "Impossible d'écrire dans %s" (settings files)
class FileWriteError : public Error {
public:
    FileWriteError(const std::string& path, int sysError);
};

// A read on an open stream failed or ended before the bytes asked for: "Impossible de lire le
// fichier %s", or "Erreur de lecture du flux" for a stream without a path.
class StreamReadError : public Error {
public:
    explicit StreamReadError(int sysError = 0);
    StreamReadError(const std::string& path, int sysError);
};

// A write on an open stream failed or wrote fewer bytes than given (a full disk among others):
// "Impossible d'écrire dans %s", or "Erreur d'écriture du flux" for a stream without a path.
class StreamWriteError : public Error {
public:
    explicit StreamWriteError(int sysError = 0);
    StreamWriteError(const std::string& path, int sysError);
};

// Text of an errno value, in the user's language where the C library has it.
std::string SystemErrorText(int sysError);

} // namespace platform
