#include "packaging/ProgramPictures.h"

#include <QImage>
#include <QImageReader>

namespace program_pictures {

QPixmap ProgramPicture(const QString& program, int size) {
    // Read at the size asked for: the SVG draws sharp at any size.
    QImageReader reader(QStringLiteral(":/program-pictures/%1.svg").arg(program), "svg");
    reader.setScaledSize(QSize(size, size));
    return QPixmap::fromImage(reader.read());
}

QIcon ProgramIcon(const QString& program) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QPixmap picture = ProgramPicture(program, size);
        if (picture.isNull())
            return {};
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace program_pictures
