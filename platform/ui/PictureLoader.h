#pragma once

#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

// The picture loader: Qt's image readers, libjpeg, and Magick++ for the formats Qt lacks. The
// reader is chosen by the file's extension, never by sniffing the content, so a file is only
// ever handed to the decoder its name announces.
namespace platform::ui {

// The extensions the loader can read on this machine, upper case with their leading point, in
// the order the loader registers them.
const std::vector<std::string>& ImageExtensions();

// The picture in the file, by the reader of its extension; a null image when the extension has
// no reader, the file cannot be read or its data is no picture of that format.
QImage LoadPicture(const std::string& path);

// A JPEG stream decoded by libjpeg (grey, colour or CMYK); a null image when it is damaged.
QImage DecodeJpeg(const QByteArray& data);

// The picture drawn on a white 24-bit ground: transparent parts come out white.
QImage ToRgb24(const QImage& picture);

// The picture as a baseline (not progressive) colour JPEG stream; empty when it cannot be
// encoded (a null picture).
QByteArray EncodeJpeg(const QImage& picture, int quality = 90);

// Writes the bytes as a new file (replacing an old one). Raises FileCreateError when it cannot
// be created and StreamWriteError when the write fails.
void WriteWholeFile(const std::string& path, const QByteArray& bytes);

} // namespace platform::ui
