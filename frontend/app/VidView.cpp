/*
 * Plays one video as a slide of a show and reports the user's step through a caller's int (0
 * forward, 1 back, 2 first, -1 stop). Toolbar actions, keys and the slide timer all end in finish,
 * which writes the code and accepts the dialog. ShowDialogDia starts playback, stores the slide
 * time and waits in View::RunSlide. The toolbar's first paint arms the timer through the event
 * filter, and a close without a step leaves the dialog rejected, which RunSlide turns into a stop.
 */
#include "VidView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "View.h"

VidView::VidView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Media Viewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    nav = new QToolBar(this);
    nav->setFocusPolicy(Qt::NoFocus);
    nav->installEventFilter(this);
    auto add = [this](const QString& t, int code) {
        connect(nav->addAction(t), &QAction::triggered, this, [this, code] { finish(code); });
    };
    add(QStringLiteral("|<"), 2);
    add(QStringLiteral("<"), 1);
    add(QStringLiteral(">"), 0);
    // Added disabled and with no handler, so code 3 (last) is never reported from here.
    nav->addAction(QStringLiteral(">|"))->setEnabled(false);
    add(QStringLiteral("X"), -1);
    layout->addWidget(nav);
    video = new QVideoWidget(this);
    layout->addWidget(video, 1);
    player = new QMediaPlayer(this);
    player->setVideoOutput(video);
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this] { finish(0); });
    resize(349, 268);
}

VidView::~VidView() { player->stop(); }

void VidView::ChangeSizeLimits(int pw, int ph, bool limit, bool fullscreen, bool borderless, int width, int height) {
    QScreen* s = QGuiApplication::primaryScreen();
    QRect work = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    int w = pw, h = ph;
    // Limit without fullscreen takes the given size, fullscreen the working area (10 pixels
    // smaller when framed), otherwise the picture's size; each is then scaled by 1.2, so 640x480
    // gives 768x576, never below 1.
    if (limit && !fullscreen) {
        w = width;
        h = height;
    } else if (fullscreen) {
        w = work.width() - (borderless ? 0 : 10);
        h = work.height() - (borderless ? 0 : 10);
    }
    if (borderless) setWindowFlag(Qt::FramelessWindowHint, true);
    resize(std::max(1, int(w * 1.2)), std::max(1, int(h * 1.2)));
}

int VidView::ShowDialogDia(int* result, const QString& path, bool timerOn, int seconds) {
    _retval = result;
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    // Zero leaves the timer unstarted, so the video stays until the user steps.
    slideMs = timerOn ? seconds * 1000 : 0;
    return View::RunSlide(this, result);
}

// The timer starts once the window is on the screen: its bar is painted
// (the video itself may take longer).
bool VidView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == nav && e->type() == QEvent::Paint && slideMs) {
        timer->start(slideMs);
        // Cleared so later repaints of the bar do not restart the timer.
        slideMs = 0;
    }
    return QDialog::eventFilter(watched, e);
}

void VidView::closeEvent(QCloseEvent* e) {
    timer->stop();
    player->stop();
    QDialog::closeEvent(e);
}

void VidView::finish(int code) {
    if (_retval) *_retval = code;
    timer->stop();
    player->stop();
    accept();
}

void VidView::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_PageUp:
    case Qt::Key_MediaPrevious: finish(1); return;
    case Qt::Key_Space:
    case Qt::Key_PageDown:
    case Qt::Key_MediaNext: finish(0); return;
    case Qt::Key_Escape:
    case Qt::Key_X:
    case Qt::Key_Z: finish(-1); return;
    // Q only closes: the dialog stays rejected, and RunSlide reports a stop.
    case Qt::Key_Q: close(); return;
    default: QDialog::keyPressEvent(e);
    }
}
