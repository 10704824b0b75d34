/*
 * Paints the window icon and the button pictures with QPainter onto transparent images. Each
 * drawing works in fixed design units, 64 across for the icon and 16 for a glyph, and a painter
 * scale maps them to the requested pixel size. The QIcon builders repeat the drawing for several
 * sizes, so that a small picture is drawn at its own size and not shrunk from a large one.
 */
#include "app/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace jorvip {

// The size must be positive: zero yields a null image, which cannot be painted on.
QImage DrawProgramIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates and pen widths below are in 64ths of the picture: at size 16 the factor is 0.25,
    // so the 3-unit outline becomes 0.75 pixels wide.
    p.scale(size / 64.0, size / 64.0);

    // Tile.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x2F, 0x80, 0xE0));
    tile.setColorAt(1, QColor(0x10, 0x4E, 0xA8));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // Globe: outline, meridians, parallels.
    const QPointF c(28, 34);
    const double r = 20;
    p.setBrush(QColor(255, 255, 255, 40));
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    // Half a radius above the centre the circle reaches sqrt(1 - 0.25) = 0.866 radii to each side,
    // so the factor 0.86 ends the parallel on the outline, 17.2 units from the middle.
    p.drawLine(QPointF(c.x() - r * 0.86, c.y() - r * 0.5), QPointF(c.x() + r * 0.86, c.y() - r * 0.5));
    p.drawLine(QPointF(c.x() - r * 0.86, c.y() + r * 0.5), QPointF(c.x() + r * 0.86, c.y() + r * 0.5));

    // Location pin.
    QPainterPath pin;
    const QPointF tip(47, 33);
    pin.moveTo(tip);
    pin.cubicTo(QPointF(41, 24), QPointF(37, 20), QPointF(37, 15));
    // The box is centred on (47, 15) with radius 10. From 180 degrees, the point (37, 15) just
    // reached, the negative sweep runs clockwise over the top to (57, 15), where the second curve
    // starts.
    pin.arcTo(QRectF(37, 5, 20, 20), 180, -180);
    pin.cubicTo(QPointF(57, 20), QPointF(53, 24), tip);
    pin.closeSubpath();
    p.setPen(QPen(QColor(0x7A, 0x10, 0x10), 1.5));
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.drawPath(pin);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(47, 15), 4, 4);
    p.end();
    return image;
}

// Pixmaps need the GUI application object, so call this only once that exists.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(DrawProgramIcon(size)));
    return icon;
}

QImage DrawButtonGlyph(ButtonGlyph glyph, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    switch (glyph) {
    case ButtonGlyph::Query:  // a magnifying glass
        p.setPen(QPen(QColor(0x20, 0x50, 0x90), 1.6));
        p.setBrush(QColor(0xD8, 0xEC, 0xFF));
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        p.setPen(QPen(QColor(0x60, 0x40, 0x20), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
        break;
    case ButtonGlyph::Export: {  // an arrow into a tray
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.4));
        // A brush would fill the open tray path as if it were closed.
        p.setBrush(Qt::NoBrush);
        QPainterPath tray;
        tray.moveTo(1.5, 9.5);
        tray.lineTo(1.5, 14.5);
        tray.lineTo(14.5, 14.5);
        tray.lineTo(14.5, 9.5);
        p.drawPath(tray);
        QPainterPath arrow;
        arrow.moveTo(6, 1);
        arrow.lineTo(10, 1);
        arrow.lineTo(10, 6);
        arrow.lineTo(13, 6);
        arrow.lineTo(8, 12);
        arrow.lineTo(3, 6);
        arrow.lineTo(6, 6);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(0x10, 0x60, 0x20), 1));
        p.setBrush(QColor(0x3C, 0xB0, 0x4C));
        p.drawPath(arrow);
        break;
    }
    case ButtonGlyph::Quit:  // a door with an arrow leaving it
        p.setPen(QPen(QColor(0x50, 0x30, 0x10), 1.2));
        p.setBrush(QColor(0xC8, 0x8C, 0x4A));
        p.drawRect(QRectF(2.5, 1.5, 7, 13));
        p.setPen(QPen(QColor(0xC0, 0x20, 0x20), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(7, 8), QPointF(14, 8));
        p.drawLine(QPointF(11.5, 5.5), QPointF(14, 8));
        p.drawLine(QPointF(11.5, 10.5), QPointF(14, 8));
        break;
    }
    p.end();
    return image;
}

QIcon ButtonPicture(ButtonGlyph glyph) {
    QIcon icon;
    for (int size : {16, 32}) icon.addPixmap(QPixmap::fromImage(DrawButtonGlyph(glyph, size)));
    return icon;
}

}  // namespace jorvip
