#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The programs' own pictures, the SVG icons their menu entries show, built into the programs so
// that their windows show them wherever they run from.
namespace program_pictures {

// The picture of "vandrel" or "orlimet", size × size pixels; null when it cannot be drawn (no
// SVG reader).
QPixmap ProgramPicture(const QString& program, int size);

// The program's icon in the sizes the desktop asks for; null when it cannot be drawn.
QIcon ProgramIcon(const QString& program);

} // namespace program_pictures
