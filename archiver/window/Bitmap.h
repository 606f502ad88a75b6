#pragma once

#include <QPixmap>
#include <QString>

#include <map>

// The store of toolbar pictures. Every picture comes in two forms: "ImageNewC" (32 x 32, for
// screens of more than 8 bits per pixel) and "ImageNew" (16 x 16). Pictures come from the icon
// theme; a name the theme lacks gets a drawn picture, so no button is ever blank.
class TFormBitmap {
public:
    TFormBitmap();

    // The picture of that name; a null pixmap for an unknown name.
    QPixmap Picture(const QString& name) const;

    // Base names of the pictures, without the "C" of the large form.
    static const QStringList& Names();

private:
    std::map<QString, QPixmap> m_pictures;
};
