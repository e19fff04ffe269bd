// cProgressDialog: the progress window of a long command. It shows the title with the
// percentage done ("%s [%d%%]", rewritten only when the whole percentage changes), a line
// of text about the current item, a bar and a " Cancel " button. The command runs on the
// window's thread and calls PumpEvents between items; Cancel, or Escape typed to any window
// of the program meanwhile, sets the cancelled flag, which the command reads before its
// next item. The position of the window is kept in the settings ("X", "Y").
//
// A batch of small items calls Step, SetText and PumpEvents thousands of times a second.
// The window keeps the latest text and position at once but draws them at most every
// kPaintInterval (about 30 times a second), and always draws the state a command ends
// with (the top of the range, and on Destroy). PumpEvents reads the clock and handles the
// program's events only when kPumpInterval has passed since it last did, so a Cancel or an
// Escape is seen within that interval plus the item under way.
#pragma once
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "app/desktop.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillon {

class cProgressDialog : public QWidget, public cProgress {
    Q_OBJECT
public:
    // settings and owner are borrowed; owner may be null (the application's active window
    // stands in).
    cProgressDialog(cSettings& settings, QWidget* owner);
    ~cProgressDialog() override;

    bool Create(const std::string& title, bool smooth) override;
    void SetRange(int lower, int upper, int step) override;
    int SetPosition(int pos) override;
    int Step() override;
    void SetText(const std::string& text) override;
    void PumpEvents(bool cancelOnEscape = true) override;
    bool IsCancelled() const override { return m_cancelled; }
    void Cancel() override;
    void Destroy() override;

    // Percentage of pos in [lower, upper] in 32-bit integers, truncated; 0 on an empty range.
    static int Percentage(int pos, int lower, int upper);

    using tClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kPaintInterval{33};
    static constexpr std::chrono::milliseconds kPumpInterval{10};
    // The clock the window paces its drawing and its event handling by: the steady clock
    // unless another is put in place (tests step one of their own).
    void SetClock(tClock clock) { m_clock = std::move(clock); }
    // Draws the latest title, text and position now.
    void Paint();

    // What the window shows (the text of the last paint).
    QString Text() const;
    QProgressBar* Bar() const { return m_bar; }
    QPushButton* CancelButton() const { return m_button; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Layout();
    void PlaceWindow();
    // Paint when kPaintInterval has passed since the last one, or when the position has
    // reached the top of the range (the state the command ends with).
    void PaintWhenDue();

    cSettings& m_settings;
    QPointer<QWidget> m_owner;
    bool m_created = false;
    bool m_cancelled = false;
    bool m_cancelOnEscape = false;
    int m_position = 0;
    int m_lastPercentage = 0;
    int m_step = 1;
    int m_upper = 100;
    int m_lower = 0;
    int m_textLines = 4;
    std::string m_title = "Progress";
    std::string m_text;  // the latest text, shown at the next paint
    tClock m_clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point m_lastPaint{}, m_lastPump{};
    bool m_pumped = false;
    QString m_cancelLabel = QStringLiteral(" Cancel ");
    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_button = nullptr;
};

}  // namespace quillon
