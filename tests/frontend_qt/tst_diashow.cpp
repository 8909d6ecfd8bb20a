// The slide show through its real windows: every road that stops it (Q,
// Esc, the viewer's close button, unticking Loop, closing the main window)
// ends it at once, whatever the timer, and each slide is on the screen for
// its full time after it was painted.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "PictureBox.h"
#include "View.h"
#include "support/QtTestEnv.h"

namespace {

// Watches the show's viewers: when each is shown, when its picture box is
// first painted (and with which picture), when it goes.
class SlideWatch : public QObject {
public:
    struct Slide {
        QPointer<View> view;
        qint64 shown = -1, painted = -1, gone = -1;
        QSize picture;
    };
    QElapsedTimer clock;
    QList<Slide> slides;
    int slowPaint = 0;  // ms a first paint takes, as for a very large picture

    SlideWatch() {
        clock.start();
        qApp->installEventFilter(this);
    }
    ~SlideWatch() override { qApp->removeEventFilter(this); }
    // The slide on the screen (null between two slides).
    Slide* current() {
        for (Slide& s : slides)
            if (s.view && s.gone < 0) return &s;
        return nullptr;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (auto* v = qobject_cast<View*>(o)) {
            if (e->type() == QEvent::Show) {
                Slide s;
                s.view = v;
                s.shown = clock.elapsed();
                slides.append(s);
            }
            if (e->type() == QEvent::Hide)
                for (Slide& s : slides)
                    if (s.view == v && s.gone < 0) s.gone = clock.elapsed();
        } else if (e->type() == QEvent::Paint) {
            auto* box = qobject_cast<PictureBox*>(o);
            Slide* s = current();
            if (box && s && box->window() == s->view && s->painted < 0) {
                if (slowPaint) QThread::msleep(ulong(slowPaint));
                s->painted = clock.elapsed();
                s->picture = box->image().size();
            }
        }
        return false;
    }
};

struct Road {
    const char* name;
    std::function<void(Main&, View*)> take;
};

const Road kRoads[] = {
    {"Q", [](Main&, View* v) { QTest::keyClick(v, Qt::Key_Q); }},
    {"Esc", [](Main&, View* v) { QTest::keyClick(v, Qt::Key_Escape); }},
    // What the window manager does for the close button.
    {"viewer's close button", [](Main&, View* v) { v->windowHandle()->close(); }},
    // A click through the window system, as the user's: it does not reach
    // a window a modal one blocks.
    {"unticking Loop",
     [](Main& w, View*) {
         QCheckBox* loop = w.checkBoxLoop;
         QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, loop->mapTo(&w, QPoint(6, loop->height() / 2)));
     }},
    {"closing the main window", [](Main& w, View*) { w.windowHandle()->close(); }},
};

const QSize kPictures[] = {{8, 4}, {6, 6}, {10, 5}};

// The show's folder: kPictures as 0.ppm, 1.ppm, ...
bool writeSlides(Sandbox& box) {
    for (int i = 0; i < int(std::size(kPictures)); ++i)
        if (!WritePPM(box.pictures() + QStringLiteral("/%1.ppm").arg(i), TestPicture(kPictures[i].width(), kPictures[i].height())))
            return false;
    return true;
}

}  // namespace

class DiaShowTest : public QObject {
    Q_OBJECT
private slots:
    void stopRoads_data();
    void stopRoads();
    void eachSlideIsPaintedBeforeItsTimeRuns();
    void mainWindowWaitsForTheShow();
    void stoppedConverterIsNamedAndTheShowGoesOn();

private:
    // A looping show with the timer at seconds; act runs every few
    // milliseconds while it goes. False when the show had to be ended by Esc
    // at the deadline (ms on the watch's clock; act may move it).
    bool runShow(Main& w, SlideWatch& watch, int seconds, const qint64& deadline, const std::function<void()>& act);
};

bool DiaShowTest::runShow(Main& w, SlideWatch& watch, int seconds, const qint64& deadline, const std::function<void()>& act) {
    w.checkBoxDiaTimer->setChecked(true);
    w.numericDiaTimer->setValue(seconds);
    w.checkBoxLoop->setChecked(true);
    bool overdue = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        act();
        if (watch.clock.elapsed() < deadline) return;
        overdue = true;
        if (SlideWatch::Slide* s = watch.current()) QTest::keyClick(s->view, Qt::Key_Escape);
    });
    driver.start(5);
    w.Trigger("file.diashow");
    return !overdue;
}

void DiaShowTest::stopRoads_data() {
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("stopAt");  // the slide the road is taken on
    for (int r = 0; r < int(std::size(kRoads)); ++r) {
        // The shortest timer, after it moved the show on once; a long one,
        // on the first slide.
        QTest::newRow(qPrintable(QStringLiteral("%1, 1 s").arg(kRoads[r].name))) << r << 1 << 2;
        QTest::newRow(qPrintable(QStringLiteral("%1, 60 s").arg(kRoads[r].name))) << r << 60 << 1;
    }
}

void DiaShowTest::stopRoads() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    QFETCH(int, road);
    QFETCH(int, seconds);
    QFETCH(int, stopAt);
    Sandbox box;
    QVERIFY(writeSlides(box));
    ScriptedUi ui;
    ui.folders.push_back(box.pictures());
    Main w(box.options(&ui));
    SlideWatch watch;
    qint64 roadAt = -1, deadline = 10000;
    const bool ended = runShow(w, watch, seconds, deadline, [&] {
        if (roadAt >= 0 || watch.slides.size() < stopAt) return;
        SlideWatch::Slide& s = watch.slides[stopAt - 1];
        if (s.painted < 0 || s.gone >= 0) return;
        roadAt = watch.clock.elapsed();
        deadline = roadAt + 2000;
        kRoads[road].take(w, s.view);
    });
    const qint64 endedAt = watch.clock.elapsed();
    QVERIFY2(ended, "the road did not stop the show");
    QVERIFY(roadAt >= 0);
    // Nothing was loaded or shown after the road, and the show did not wait
    // for its timer.
    QCOMPARE(int(watch.slides.size()), stopAt);
    QVERIFY2(endedAt - roadAt < 1000, qPrintable(QString::number(endedAt - roadAt)));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DIASHOW_FINISHED"));
    QVERIFY(KX_GetGfxBuffer() == nullptr);
    // Without a picture, the entries that need one are off again.
    for (const char* id : {"file.saveas", "edit.undo", "rot.90"})
        QVERIFY2(!w.actions.value(QLatin1String(id))->isEnabled(), id);
    if (QLatin1String(kRoads[road].name) == QLatin1String("unticking Loop")) QVERIFY(!w.checkBoxLoop->isChecked());
    if (QLatin1String(kRoads[road].name) == QLatin1String("closing the main window")) QTRY_VERIFY(!w.isVisible());
    else QVERIFY(w.isVisible());
}

// Each slide is painted with its picture, and the timer counts from then:
// a paint that takes its time (a very large picture) does not shorten the
// slide.
void DiaShowTest::eachSlideIsPaintedBeforeItsTimeRuns() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    QVERIFY(writeSlides(box));
    ScriptedUi ui;
    ui.folders.push_back(box.pictures());
    Main w(box.options(&ui));
    SlideWatch watch;
    watch.slowPaint = 300;
    bool stopped = false;
    const qint64 deadline = 8000;
    QVERIFY(runShow(w, watch, 1, deadline, [&] {
        // Esc once the third slide is painted.
        if (stopped || watch.slides.size() < 3 || watch.slides[2].painted < 0) return;
        stopped = true;
        QTest::keyClick(watch.slides[2].view, Qt::Key_Escape);
    }));
    QCOMPARE(int(watch.slides.size()), 3);
    for (int i = 0; i < 2; ++i) {
        const SlideWatch::Slide& s = watch.slides[i];
        QVERIFY2(s.painted >= 0, qPrintable(QString::number(i)));
        QCOMPARE(s.picture, kPictures[i]);
        QVERIFY2(s.gone - s.painted >= 995, qPrintable(QStringLiteral("slide %1: %2 ms after its paint").arg(i).arg(s.gone - s.painted)));
    }
}

// The show leaves the main window live, but not its commands: a menu
// shortcut, a command key and a click on the thumbnail do nothing while a
// slide is on the screen; a stop key there stops the show as in the viewer.
void DiaShowTest::mainWindowWaitsForTheShow() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    QVERIFY(WritePPM(box.pictures() + "/0.ppm", TestPicture(8, 4)));
    ScriptedUi ui;
    ui.folders.push_back(box.pictures());
    Main w(box.options(&ui));
    int areas = 0;
    w.areaScript = [&](DialogAreaSelect*) { return ++areas, 0; };
    SlideWatch watch;
    bool tried = false;
    uint32_t width = 0;
    const qint64 deadline = 5000;
    const bool ended = runShow(w, watch, 60, deadline, [&] {
        SlideWatch::Slide* s = watch.current();
        if (tried || !s || s->painted < 0) return;
        tried = true;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QWindow* main = w.windowHandle();
        QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(main, Qt::Key_R);
        QTest::mouseClick(main, Qt::LeftButton, Qt::NoModifier, w.pictureBoxPreview->mapTo(&w, QPoint(20, 20)));
        width = KX_GetGfxBuffer() ? KX_GetGfxBuffer()->Width : 0;
        QTest::keyClick(main, Qt::Key_Escape);
    });
    QCOMPARE(width, 8u);
    QVERIFY(ui.openStarts.isEmpty());
    QCOMPARE(areas, 0);
    QVERIFY2(ended, "Esc in the main window did not stop the show");
    QCOMPARE(int(watch.slides.size()), 1);
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DIASHOW_FINISHED"));
}

// A drawing whose converter runs past its TIME_LIMIT is skipped, and the
// status line names the file and the stop on the slides after it and at
// the show's end, under the warning light; no box stops the show.
void DiaShowTest::stoppedConverterIsNamedAndTheShowGoesOn() {
    if (!ReaderReady("kxoPNM") || !KX_IsBuilt("kxoFIG")) QSKIP("needs the PNM and FIG readers");
    const QString tool = QStringLiteral(KX_PROGRAM_DIR "/kxfaketool");
    QVERIFY2(QFileInfo(tool).isExecutable(), "kxfaketool missing (built with the tests)");
    Sandbox box;
    QVERIFY(WritePPM(box.pictures() + "/1.ppm", TestPicture(8, 4)));
    QVERIFY(WriteBytes(box.pictures() + "/2.fig", "#FIG 3.2\n"));
    QVERIFY(WritePPM(box.pictures() + "/3.ppm", TestPicture(6, 6)));
    const QString converter = box.root() + "/fig2dev";
    QVERIFY(QFile::link(tool, converter));
    QVERIFY(WriteBytes(box.envDir() + "FIG.controlpad", ("FIG2DEV_PATH=" + converter + "\nTIME_LIMIT=1\n").toUtf8()));
    qputenv("KX_FAKE_MODE", "hang");
    ScriptedUi ui;
    ui.folders.push_back(box.pictures());
    Main w(box.options(&ui));
    QStringList statuses;
    w.viewerScript = [&](View* v) {
        statuses << w.labelStatus->text();
        return v->image().isNull() ? -1 : 0;
    };
    const bool ran = w.Trigger("file.diashow");
    qunsetenv("KX_FAKE_MODE");
    QVERIFY(ran);
    const QString running = w.Msg("TXT_DIASHOW_RUNNING"),
                  skipped = w.Msg("TXT_DIASHOW_SKIPPED")
                                .arg(QStringLiteral("2.fig"),
                                     w.Msg("TXT_ERROR_TIME_LIMIT").arg(QStringLiteral("fig2dev"), QStringLiteral("1"), QStringLiteral("FIG")));
    QCOMPARE(statuses, (QStringList{running + " (1#1)", running + " (3#2)  " + skipped}));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DIASHOW_FINISHED") + "  " + skipped);
    QCOMPARE(w.buttonStatus->property("light").toInt(), int(KXStatusLight::Flawed));
    QVERIFY(ui.messages.empty());
}

KX_QTEST_MAIN(DiaShowTest)
#include "tst_diashow.moc"
