/*
 * Fits a picture into an area, blends it over grey and paints the result as one image. SetPicture
 * and SetFailed record the state and ask for a repaint; paintEvent then calls Render, which picks
 * the picture, plain grey or the splash. The composed image is not kept, so each paint follows the
 * widget's current size.
 */
#include "ui/preview.h"

#include <QPainter>

#include "ui/pictures.h"

namespace quillon {

QRect PreviewTarget(int w, int h, int aw, int ah) {
    int tw = aw, th = ah;
    if (w <= 0 || h <= 0) return QRect(0, 0, 0, 0);
    // The picture's longer side decides, not the area's shape. 256 x 128 in 300 x 200 gives width
    // 300, height 150 and y = 25. 256 x 192 in 300 x 100 gives height 225 and y = -62, so the
    // target can reach outside the area.
    if (w > h) {
        tw = aw;
        th = int(double(aw) / double(w) * double(h));
    } else if (w < h) {
        th = ah;
        tw = int(double(ah) / double(h) * double(w));
    }
    const int x = (aw - tw) / 2;
    const int y = (ah - th) / 2;
    return QRect(x, y, tw, th);
}

QImage ComposePreview(const uint8_t* bgra, int w, int h, int aw, int ah) {
    QImage out(std::max(aw, 0), std::max(ah, 0), QImage::Format_RGB32);
    out.fill(QColor(90, 90, 90));
    if (!bgra || w <= 0 || h <= 0 || aw <= 0 || ah <= 0) return out;
    const QRect target = PreviewTarget(w, h, aw, ah);
    // A very thin picture can truncate to nothing: 1000 x 1 in 300 x 200 has height int(0.3) = 0.
    if (target.width() <= 0 || target.height() <= 0) return out;
    // Blue, green, red, alpha in memory order is the toolkit's 32-bit ARGB on this byte
    // order; the colours are already weighted by alpha, so they scale as premultiplied.
    const QImage source(bgra, w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    // Nearest neighbour: a smoothing filter would blur the texels into their neighbours.
    const QImage scaled = source.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < scaled.height(); ++y) {
        const int oy = target.y() + y;
        // Skips rows of a target that is larger than the area; columns are clipped the same way
        // below.
        if (oy < 0 || oy >= ah) continue;
        const QRgb* src = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int x = 0; x < scaled.width(); ++x) {
            const int ox = target.x() + x;
            if (ox < 0 || ox >= aw) continue;
            const QRgb s = src[x];
            const QRgb d = dst[ox];
            const int keep = 255 - qAlpha(s);
            // Adding 127 rounds the division to nearest. Source 100 with alpha 128 over 90 gives
            // 100 + (90 * 127 + 127) / 255 = 145. The cap matters when a colour exceeds its alpha:
            // 250 with alpha 0 would reach 340.
            auto mix = [keep](int sc, int dc) { return std::min(255, sc + (dc * keep + 127) / 255); };
            dst[ox] = qRgb(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d)));
        }
    }
    return out;
}

cPreviewArea::cPreviewArea(QWidget* parent) : QWidget(parent), m_splash(SplashPicture()) {
    // Qt then does not clear the background first, so every paint must cover the whole widget, as
    // Render's image does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void cPreviewArea::SetPicture(std::vector<uint8_t> bgra, int w, int h) {
    // Multiplied as size_t, since w * h * 4 can overflow an int. ComposePreview relies on this
    // check, because it gets a bare pointer without a length.
    if (w <= 0 || h <= 0 || bgra.size() != size_t(w) * size_t(h) * 4) {
        SetFailed();
        return;
    }
    m_pixels = std::move(bgra);
    m_w = w;
    m_h = h;
    m_state = eState::Picture;
    update();
}

void cPreviewArea::SetFailed() {
    m_pixels.clear();
    m_w = m_h = 0;
    m_state = eState::Failed;
    update();
}

QImage cPreviewArea::Render() const {
    const int aw = width(), ah = height();
    if (m_state == eState::Picture) return ComposePreview(m_pixels.data(), m_w, m_h, aw, ah);
    // At least 1 x 1, because a QPainter cannot draw on an empty image.
    QImage out(std::max(aw, 1), std::max(ah, 1), QImage::Format_RGB32);
    if (m_state == eState::Failed) {
        out.fill(QColor(80, 80, 80));
        return out;
    }
    // The splash picture, centred at its own size (shrunk only when the area is smaller).
    out.fill(palette().color(QPalette::Window));
    QPainter p(&out);
    QImage s = m_splash;
    if (s.width() > aw || s.height() > ah) s = s.scaled(aw, ah, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage((aw - s.width()) / 2, (ah - s.height()) / 2, s);
    return out;
}

void cPreviewArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, Render());
}

}  // namespace quillon
