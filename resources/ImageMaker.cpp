// Draws the updater's pictures: the product logo shown in the window and
// the application icon. Run by the build; shapes only, so the result does
// not depend on the fonts of the building machine.
//
//   updater-make-images OUTPUT_DIR
//
// writes OUTPUT_DIR/voxharbor_logo.png and OUTPUT_DIR/application.ico.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>

namespace {

// The emblem on a 100 x 100 canvas: a rounded blue tile, a white "V", sound
// waves rising from it and the water line of a harbour below.
void drawEmblem(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 100);
    sky.setColorAt(0.0, QColor(0x1f, 0x7a, 0xc2));
    sky.setColorAt(1.0, QColor(0x0b, 0x3c, 0x6e));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sky);
    painter.drawRoundedRect(QRectF(2, 2, 96, 96), 20, 20);

    QPainterPath vee;
    vee.moveTo(18, 22);
    vee.lineTo(32, 22);
    vee.lineTo(46, 60);
    vee.lineTo(60, 22);
    vee.lineTo(74, 22);
    vee.lineTo(53, 74);
    vee.lineTo(39, 74);
    vee.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(vee);

    QPen wave(QColor(0x9f, 0xe3, 0xff), 5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(wave);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const qreal r = 8 + 8 * i;
        painter.drawArc(QRectF(72 - r, 26 - r, 2 * r, 2 * r), -30 * 16, 80 * 16);
    }

    QPainterPath water;
    water.moveTo(12, 86);
    for (int i = 0; i < 4; ++i) {
        const qreal x = 12 + 19 * i;
        water.quadTo(x + 4.75, 80, x + 9.5, 86);
        water.quadTo(x + 14.25, 92, x + 19, 86);
    }
    painter.drawPath(water);
}

QImage emblem(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(size / 100.0, size / 100.0);
    drawEmblem(painter);
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template <typename T> void append(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// An icon file whose images are PNG streams, one per size.
QByteArray icoFile(const QList<int>& sizes)
{
    QList<QByteArray> images;
    for (int size : sizes)
        images << png(emblem(size));

    QByteArray out;
    append<quint16>(out, 0); // reserved
    append<quint16>(out, 1); // type: icon
    append<quint16>(out, quint16(images.size()));
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = sizes.at(i);
        out.append(char(size >= 256 ? 0 : size)); // 0 stands for 256
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));      // no palette
        out.append(char(0));      // reserved
        append<quint16>(out, 1);  // colour planes
        append<quint16>(out, 32); // bits per pixel
        append<quint32>(out, quint32(images.at(i).size()));
        append<quint32>(out, offset);
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray& image : images)
        out += image;
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "updater-make-images: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: updater-make-images OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral(".")))
        return 1;
    const bool written =
        writeFile(out.filePath(QStringLiteral("voxharbor_logo.png")), png(emblem(48))) &&
        writeFile(out.filePath(QStringLiteral("application.ico")), icoFile({16, 32, 48, 256}));
    return written ? 0 : 1;
}
