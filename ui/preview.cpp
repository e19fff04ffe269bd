#include "ui/preview.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <vector>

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
    if (target.width() <= 0 || target.height() <= 0) return out;
    // Blue, green, red, alpha in memory order; the colours are already weighted by alpha
    // and are added to the background unchanged. Each target pixel takes the texel under
    // its centre (nearest neighbour: a smoothing filter would blur texels into their
    // neighbours), and only then is it blended. Scaling first through the toolkit would take
    // the texels as premultiplied data, where a texel of alpha 0 can have no colour, and
    // would turn fully transparent texels that carry colour into plain background.
    const int tw = target.width(), th = target.height();
    std::vector<int> columns(static_cast<size_t>(tw));
    for (int x = 0; x < tw; ++x)
        columns[size_t(x)] = int(std::min<int64_t>(w - 1, (int64_t(2) * x + 1) * w / (int64_t(2) * tw)));
    for (int y = 0; y < th; ++y) {
        const int oy = target.y() + y;
        if (oy < 0 || oy >= ah) continue;
        const int sy = int(std::min<int64_t>(h - 1, (int64_t(2) * y + 1) * h / (int64_t(2) * th)));
        const uint8_t* row = bgra + size_t(sy) * size_t(w) * 4;
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int x = 0; x < tw; ++x) {
            const int ox = target.x() + x;
            if (ox < 0 || ox >= aw) continue;
            const uint8_t* s = row + size_t(columns[size_t(x)]) * 4;
            const QRgb d = dst[ox];
            const int keep = 255 - s[3];
            auto mix = [keep](int sc, int dc) { return std::min(255, sc + (dc * keep + 127) / 255); };
            dst[ox] = qRgb(mix(s[2], qRed(d)), mix(s[1], qGreen(d)), mix(s[0], qBlue(d)));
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
