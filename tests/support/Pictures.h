#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// Pictures for the tests of the window and the banner, as the bytes of a
// PNG file. Header-only: only the tests that draw link the toolkit's
// pictures.
namespace pictures {

inline QByteArray pngBytes(int width = 468, int height = 60, QColor colour = Qt::darkBlue)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace pictures
