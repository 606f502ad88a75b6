#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QMetaType>

// A caption font with its colour: Qt keeps the colour apart from the font, the controls'
// font properties carry both.
struct TTextFont {
    QFont Font = QApplication::font();
    QColor Color = Qt::black;

    bool operator==(const TTextFont& other) const = default;
};

Q_DECLARE_METATYPE(TTextFont)
