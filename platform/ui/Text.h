#pragma once

#include <QString>

#include <string>

// The edge between the byte strings of the engine and Qt's text.
namespace platform::ui {

// Text bytes for display: UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252 (text
// written by a Windows machine in its ANSI code page).
QString FromBytes(const std::string& bytes);
// Text typed or shown in the interface, as the UTF-8 bytes the engine stores.
std::string ToBytes(const QString& text);

// File names: the bytes the file system holds, decoded and encoded the way Qt opens files.
QString FromFileName(const std::string& name);
std::string ToFileName(const QString& name);

// True when the bytes are a well-formed UTF-8 sequence (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& bytes);

} // namespace platform::ui
