// The texture preview: the rectangle a w x h picture takes inside the preview area, the
// blend of the picture over the grey background, and the widget that shows it (the splash
// picture before the first texture).
#pragma once
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace quillon {

// Square pictures fill the whole area; wider ones take its width, taller ones its height,
// keeping their proportions (truncated), centred (halves rounded down).
QRect PreviewTarget(int w, int h, int aw, int ah);

// The area aw x ah: grey 90, 90, 90, with the picture (w x h pixels, 4 bytes each: blue,
// green, red, alpha in memory order) scaled onto PreviewTarget and blended with its own
// alpha: result = source + background * (1 - alpha / 255), the source colour taken as it
// is (already weighted by alpha), saturating at 255. The scaling takes the nearest pixel,
// so each pixel of a small texture stays a sharp block of its own colour.
QImage ComposePreview(const uint8_t* bgra, int w, int h, int aw, int ah);

class cPreviewArea : public QWidget {
    Q_OBJECT
public:
    explicit cPreviewArea(QWidget* parent = nullptr);

    enum class eState { Splash, Picture, Failed };
    // Takes the picture; pixels must hold w * h * 4 bytes (otherwise the area shows Failed).
    void SetPicture(std::vector<uint8_t> bgra, int w, int h);
    // No picture could be made: the area is filled with grey 80.
    void SetFailed();
    eState State() const { return m_state; }
    int PictureWidth() const { return m_w; }
    int PictureHeight() const { return m_h; }
    // The picture's pixels (blue, green, red, alpha), PictureWidth x PictureHeight.
    const std::vector<uint8_t>& PicturePixels() const { return m_pixels; }
    // What the area shows at its current size.
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    eState m_state = eState::Splash;
    std::vector<uint8_t> m_pixels;
    int m_w = 0, m_h = 0;
    QImage m_splash;
};

}  // namespace quillon
