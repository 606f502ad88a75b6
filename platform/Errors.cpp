/*
 * Builds the French messages of the platform errors, each naming the path when one is known, and
 * turns errno values into text.
 */
#include "platform/Errors.h"

#include <cstring>

namespace platform {

FileOpenError::FileOpenError(const std::string& path, int sysError)
    : Error("Impossible d'ouvrir le fichier " + path, sysError) {}

FileCreateError::FileCreateError(const std::string& path, int sysError)
    : Error("Impossible de créer le fichier " + path, sysError) {}

FileWriteError::FileWriteError(const std::string& path, int sysError)
    : Error("Impossible d'écrire dans " + path, sysError) {}

StreamReadError::StreamReadError(int sysError) : Error("Erreur de lecture du flux", sysError) {}

// An empty path falls back to the same text as the constructor without one, so a stream opened on
// a bare descriptor still reads naturally.
StreamReadError::StreamReadError(const std::string& path, int sysError)
    : Error(path.empty() ? std::string("Erreur de lecture du flux")
                         : "Impossible de lire le fichier " + path,
            sysError) {}

StreamWriteError::StreamWriteError(int sysError) : Error("Erreur d'écriture du flux", sysError) {}

StreamWriteError::StreamWriteError(const std::string& path, int sysError)
    : Error(path.empty() ? std::string("Erreur d'écriture du flux")
                         : "Impossible d'écrire dans " + path,
            sysError) {}

std::string SystemErrorText(int sysError) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(sysError, buf, sizeof buf);
    // The text is copied before buf goes out of scope, since it may point into buf. A null result
    // gives an empty string.
    return text ? std::string(text) : std::string();
}

} // namespace platform
