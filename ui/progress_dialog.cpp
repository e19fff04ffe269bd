#include "ui/progress_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace quillon {

cProgressDialog::cProgressDialog(cSettings& settings, QWidget* owner)
    : QWidget(nullptr), m_settings(settings), m_owner(owner) {}

cProgressDialog::~cProgressDialog() { Destroy(); }

int cProgressDialog::Percentage(int pos, int lower, int upper) {
    if (upper <= lower) return 0;
    // 32-bit arithmetic as the bar uses; widened only to keep an overflow from being undefined.
    long long pct = (long long)pos * 100 / ((long long)upper - lower);
    return int(pct);
}

bool cProgressDialog::Create(const std::string& title, bool smooth) {
    if (m_created) return true;
    m_title = title;
    if (!m_owner) m_owner = QApplication::activeWindow();
    // A small tool window that stays above the program's windows, with a caption and no
    // close box: the command ends through Cancel only.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromStdString(m_title));
    setCursor(Qt::BusyCursor);
    resize(390, 130);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);  // ampersands and percent signs shown as they are
    m_message->setWordWrap(false);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);  // the title carries the percentage
    (void)smooth;                   // the bar is continuous in either case
    m_bar->setRange(m_lower, m_upper);
    m_bar->setValue(m_position);
    m_button = new QPushButton(m_cancelLabel, this);
    m_button->setAutoDefault(false);
    m_button->setFocusPolicy(Qt::NoFocus);
    connect(m_button, &QPushButton::clicked, this, [this] { Cancel(); });

    Layout();
    PlaceWindow();
    m_created = true;
    show();
    Paint();
    return true;
}

void cProgressDialog::Layout() {
    const QFontMetrics fm(m_message->font());
    QString lines = QStringLiteral("M");
    for (int i = 1; i < m_textLines; ++i) lines += QStringLiteral("\nM");
    const int msgH = fm.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, lines).height();
    const int msgW = 390;
    m_message->setGeometry(10, 10, msgW, msgH);

    const QFontMetrics bfm(m_button->font());
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    QSize b = bfm.size(Qt::TextSingleLine, m_cancelLabel + QStringLiteral("  "));
    b.rwidth() += 4 * std::max(border, 2);
    b.rheight() += 3 * std::max(border, 2);
    b = b.expandedTo(m_button->minimumSizeHint());
    const int by = 10 + msgH + 10;
    const int bx = 10 + msgW - b.width();
    m_button->setGeometry(bx, by, b.width(), b.height());
    m_bar->setGeometry(10, by + border, std::max(10, bx - 10 - 10), std::max(4, b.height() - 2 * border));
    setFixedSize(msgW + 20, msgH + b.height() + 30);
}

void cProgressDialog::PlaceWindow() {
    const int x = m_settings.GetInt("X", -1);
    const int y = m_settings.GetInt("Y", -1);
    QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    if (x >= 0 && x < area.width() && y >= 0 && y < area.height()) {
        move(x, y);
        return;
    }
    // Never saved, or saved off the screen: centre over the owner (or the screen).
    const QRect over = m_owner ? m_owner->frameGeometry() : area;
    move(over.center() - QPoint(width() / 2, height() / 2));
}

void cProgressDialog::SetRange(int lower, int upper, int step) {
    if (!m_created) return;
    m_lower = lower;
    m_upper = upper;
    m_step = step;
    m_bar->setRange(lower, upper);
}

int cProgressDialog::SetPosition(int pos) {
    if (!m_created) return m_position;
    if (isHidden()) show();
    const int previous = m_position;
    m_position = pos;
    PaintWhenDue();
    return previous;
}

int cProgressDialog::Step() {
    if (!m_created) return m_position;
    if (isHidden()) show();
    return SetPosition(m_position + m_step);
}

void cProgressDialog::SetText(const std::string& text) {
    if (!m_created) return;
    m_text.assign(text, 0, 511);
    PaintWhenDue();
}

void cProgressDialog::PaintWhenDue() {
    // The step onto the top of the range and the text that comes with it are drawn at once:
    // what the window shows while the command finishes. (A position past the top, where a
    // command steps more often than its range says, waits its turn like any other.)
    const bool atTop = m_upper > m_lower && m_position == m_upper;
    if (atTop || m_clock() - m_lastPaint >= kPaintInterval) Paint();
}

void cProgressDialog::Paint() {
    if (!m_created) return;
    m_lastPaint = m_clock();
    bool changed = false;
    // The title carries the whole percentage; it is rewritten only when that changed since
    // it was last written.
    const int pct = Percentage(m_position, m_lower, m_upper);
    if (pct != m_lastPercentage) {
        m_lastPercentage = pct;
        setWindowTitle(QStringLiteral("%1 [%2%]").arg(QString::fromStdString(m_title)).arg(pct));
    }
    const QString text = QString::fromStdString(m_text);
    if (text != m_message->text()) {
        m_message->setText(text);
        changed = true;
    }
    const int value = std::clamp(m_position, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
    if (value != m_bar->value()) {
        m_bar->setValue(value);
        changed = true;
    }
    // Drawn now rather than at the next handling of events, which may be a whole item away:
    // the update the controls asked for is delivered at once (a repaint of the window would
    // leave that update pending and draw everything a second time).
    if (changed && isVisible()) QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

QString cProgressDialog::Text() const { return m_message ? m_message->text() : QString(); }

void cProgressDialog::PumpEvents(bool cancelOnEscape) {
    if (m_cancelled) return;
    // Reading the clock costs far less than handling the events; they are handled when
    // kPumpInterval has passed since the last time.
    const auto now = m_clock();
    if (m_pumped && now - m_lastPump < kPumpInterval) return;
    m_pumped = true;
    m_lastPump = now;
    // Escape typed to any window of the program while the command runs cancels it, so the
    // filter sits on the application for the duration of the pump.
    m_cancelOnEscape = cancelOnEscape;
    qApp->installEventFilter(this);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
}

bool cProgressDialog::eventFilter(QObject* watched, QEvent* e) {
    if (m_cancelOnEscape && !m_cancelled && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Escape) {
            Cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void cProgressDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        Cancel();
        return;
    }
    QWidget::keyPressEvent(e);
}

void cProgressDialog::Cancel() {
    m_cancelled = true;
    if (isVisible()) hide();
    if (m_owner) {
        m_owner->raise();
        m_owner->activateWindow();
    }
}

void cProgressDialog::Destroy() {
    if (!m_created) return;
    Paint();  // the state the command ended with
    m_created = false;
    // Kept for the next progress window; a hidden (cancelled) window still knows its place.
    m_settings.SetInt("X", pos().x());
    m_settings.SetInt("Y", pos().y());
    close();
}

}  // namespace quillon
