#pragma once

#include <QIcon>
#include <QPixmap>

// The scheduler's pictures, drawn rather than loaded so that nothing has to ship beside the
// program.
namespace orlimet {

// The program's picture: a clock over an archive box, size × size pixels.
QPixmap OrlimetPicture(int size);
// The program's icon (notification area, windows), in the usual sizes.
QIcon OrlimetIcon();

// The 16 × 16 pictures of the settings dialog's links.
QPixmap ChangePicture();  // an open folder: choose a file
QPixmap ClearPicture();   // a red cross: no file
QPixmap JournalPicture(); // a ruled page: the journal

} // namespace orlimet
