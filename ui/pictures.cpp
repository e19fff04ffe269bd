/*
 * Paints each picture into a QImage with QPainter, so no image files are loaded. TreePicture
 * prepares a transparent 16 x 16 canvas and picks a Draw helper by index; the helpers set their
 * own pens and brushes and rely on that canvas size. TreeIcon keeps the results as icons, while
 * the splash and program icon are painted anew on each call. TreeIcon and ProgramIcon go through
 * QPixmap, so they need a running QGuiApplication and belong on its thread.
 */
#include "ui/pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace quillon {

namespace {

// White blocks under a coloured bar: a root, a group, or an XPR object.
void DrawBlocks(QPainter& p, QColor bar) {
    // The one-pixel outline makes drawRect cover one pixel more each way than its size says: the
    // bar takes columns 1 to 14 and rows 1 to 5. The two rows of blocks end up at 7 to 10 and 11
    // to 14, touching without overlap.
    p.setPen(QColor(40, 40, 40));
    p.setBrush(bar);
    p.drawRect(1, 1, 13, 4);
    p.setBrush(Qt::white);
    p.drawRect(1, 7, 5, 3);
    p.drawRect(8, 7, 6, 3);
    p.drawRect(1, 11, 5, 3);
    p.drawRect(8, 11, 6, 3);
}

void DrawShapes(QPainter& p) {  // textures: a red disc and a green triangle
    p.setPen(QColor(120, 0, 0));
    p.setBrush(QColor(230, 40, 40));
    p.drawEllipse(1, 1, 9, 9);
    QPolygon tri;
    tri << QPoint(8, 14) << QPoint(15, 14) << QPoint(11, 5);
    p.setPen(QColor(0, 100, 0));
    p.setBrush(QColor(40, 200, 60));
    p.drawPolygon(tri);
}

void DrawFigure(QPainter& p) {  // models: a stick figure
    p.setPen(QPen(QColor(20, 150, 40), 2));
    p.setBrush(Qt::NoBrush);
    // The half coordinates centre the head on the body line: 5.5 + 5 / 2 = 8. Its lower edge, 0.5
    // + 4.5 = 5, is where the body starts.
    p.drawEllipse(QRectF(5.5, 0.5, 5, 4.5));
    p.drawLine(8, 5, 8, 10);
    p.drawLine(3, 7, 13, 7);
    p.drawLine(8, 10, 4, 15);
    p.drawLine(8, 10, 12, 15);
}

void DrawGem(QPainter& p) {  // vertex buffers: a cut gem
    QPolygonF gem;
    gem << QPointF(4, 2) << QPointF(12, 2) << QPointF(15, 6) << QPointF(8, 15) << QPointF(1, 6);
    p.setPen(QColor(0, 90, 30));
    p.setBrush(QColor(50, 210, 110));
    p.drawPolygon(gem);
    p.setPen(QColor(200, 255, 210));
    // One line across the widest part, then two facet edges from the top that meet at the lower
    // tip, 8, 15.
    p.drawLine(QPointF(1, 6), QPointF(15, 6));
    p.drawLine(QPointF(6, 2), QPointF(8, 15));
    p.drawLine(QPointF(10, 2), QPointF(8, 15));
}

void DrawCat(QPainter& p) {  // CAT files: a cat's face
    QPolygonF head;
    // The ears are the corners at height 1; the two points at height 5 between them form the top
    // of the head.
    head << QPointF(1, 1) << QPointF(5, 5) << QPointF(11, 5) << QPointF(15, 1) << QPointF(15, 10) << QPointF(12, 14)
         << QPointF(4, 14) << QPointF(1, 10);
    p.setPen(QColor(90, 50, 10));
    p.setBrush(QColor(240, 160, 60));
    p.drawPolygon(head);
    // Without an outline the eyes and nose keep their exact small size. A pen must be set again
    // before the whiskers, since drawLine paints with the pen alone.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawEllipse(4, 7, 2, 2);
    p.drawEllipse(10, 7, 2, 2);
    p.setBrush(QColor(220, 80, 110));
    p.drawRect(7, 10, 2, 1);
    p.setPen(QColor(60, 40, 20));
    p.drawLine(2, 11, 6, 11);
    p.drawLine(10, 11, 14, 11);
}

void DrawQuestion(QPainter& p, QColor colour) {  // anything else
    p.setPen(QColor(110, 90, 0));
    p.setBrush(colour);
    p.drawEllipse(0, 0, 15, 15);
    QFont f;
    // A size in pixels keeps the mark fitted to the canvas whatever the screen's resolution; a
    // point size would vary with it.
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(60, 40, 0));
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
}

}  // namespace

QImage TreePicture(int index) {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before shapes that leave
    // parts uncovered are drawn.
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Smoothing spreads a one-pixel line at whole coordinates over two pixels, so pictures 0 and 1
    // are drawn without it to keep their edges sharp.
    p.setRenderHint(QPainter::Antialiasing, index != 0 && index != 1);
    switch (index) {
        case 0: DrawBlocks(p, QColor(40, 90, 220)); break;
        case 1: DrawBlocks(p, QColor(220, 40, 40)); break;
        case 2: DrawShapes(p); break;
        case 3: DrawFigure(p); break;
        case 4: DrawGem(p); break;
        case 5: DrawCat(p); break;
        case 6: DrawQuestion(p, QColor(250, 220, 40)); break;
        case 7: DrawBlocks(p, QColor(40, 160, 60)); break;  // 7 to 9: spare pictures
        case 8: DrawQuestion(p, QColor(180, 180, 180)); break;
        // Takes 9 and any index outside the list. TreeIcon treats the latter differently:
        // TreePicture(12) gives grey blocks, TreeIcon(12) the yellow question mark.
        default: DrawBlocks(p, QColor(120, 120, 120)); break;
    }
    return img;
}

QIcon TreeIcon(int index) {
    static std::array<QIcon, 10> cache;
    // Must come before the cache is indexed, as the array has just ten entries.
    if (index < 0 || index >= 10) index = 6;
    // Each icon is drawn on first use and kept until the program ends. The filling is not locked,
    // so calls must stay on one thread.
    if (cache[size_t(index)].isNull()) cache[size_t(index)] = QIcon(QPixmap::fromImage(TreePicture(index)));
    return cache[size_t(index)];
}

QImage SplashPicture() {
    QImage img(380, 398, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 398);
    sky.setColorAt(0, QColor(28, 36, 58));
    sky.setColorAt(1, QColor(70, 52, 88));
    // Covers the whole image, which is why no separate fill comes first.
    p.fillRect(img.rect(), sky);

    // A checkerboard "texture" tile, slightly turned, as a hint of what the pane shows.
    p.save();
    // Moving the origin before turning makes the tile rotate about its own centre. Tile
    // coordinates then run from -22 * 8 / 2 = -88 to 88 both ways.
    p.translate(190, 170);
    p.rotate(-8);
    const int cell = 22, cells = 8;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            p.fillRect(QRect(-cell * cells / 2 + x * cell, -cell * cells / 2 + y * cell, cell, cell),
                       (x + y) % 2 ? QColor(200, 205, 220, 200) : QColor(120, 130, 160, 200));
    p.setPen(QPen(QColor(240, 240, 250), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(-cell * cells / 2, -cell * cells / 2, cell * cells, cell * cells);
    // Drops the shift and the turn, so the quill and the text use plain image coordinates.
    p.restore();

    // A quill laid across the tile.
    QPainterPath feather;
    feather.moveTo(95, 300);
    // One edge of the feather up to its tip at 320, 50; the next curve comes back down the other
    // edge, and closing the path joins the two lower ends.
    feather.cubicTo(150, 180, 250, 90, 320, 50);
    feather.cubicTo(300, 130, 220, 230, 110, 300);
    feather.closeSubpath();
    QLinearGradient vane(95, 300, 320, 50);
    vane.setColorAt(0, QColor(235, 225, 200));
    vane.setColorAt(1, QColor(255, 255, 255));
    p.setPen(QPen(QColor(90, 80, 60), 1.5));
    p.setBrush(vane);
    p.drawPath(feather);
    p.setPen(QPen(QColor(110, 90, 60), 2.5));
    p.drawLine(QPointF(80, 325), QPointF(318, 52));

    QFont title;
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(250, 245, 235));
    p.drawText(QRect(0, 318, 380, 50), Qt::AlignCenter, QStringLiteral("Quillon"));
    QFont sub;
    sub.setPixelSize(13);
    p.setFont(sub);
    p.setPen(QColor(200, 200, 220));
    p.drawText(QRect(0, 364, 380, 24), Qt::AlignCenter, QStringLiteral("AFS \u00b7 XPR \u00b7 CAT editor"));
    return img;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is drawn from the shapes instead of being scaled from one bitmap, so the small
    // icon stays clear.
    for (int s : {16, 32, 48}) {
        QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below are in units of a 16 x 16 square. At 48 the factor is 3, so the corner
        // radius of 3 becomes 9 pixels.
        p.scale(s / 16.0, s / 16.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 60, 110));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        QPainterPath f;
        f.moveTo(3, 14);
        f.cubicTo(5, 9, 9, 4, 14, 2);
        f.cubicTo(13, 6, 9, 11, 4, 14);
        p.setBrush(QColor(250, 245, 230));
        p.drawPath(f);
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

}  // namespace quillon
