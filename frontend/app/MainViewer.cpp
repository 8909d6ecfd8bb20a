// Main: the viewer command, the slide show and the neighbour buttons.
#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdint>

#include "MainShared.h"
#include "OwnOperator.h"
#include "UiServices.h"
#include "VidView.h"
#include "View.h"

using kxmain::fileNameOf;

namespace {

// While a slide show runs its windows block no other (View::RunSlide), so
// that unticking Loop or closing the main window can end it. The rest of the
// main window must not act on the picture on show meanwhile: clicks and
// wheel turns reach only the view and slide-show options, keys go nowhere
// but a stop key (Esc, Q, X, Z) stops the show as in the viewer, and closing
// the window stops the show first (the window closes once it has ended).
class DiaShowGuard : public QObject {
public:
    DiaShowGuard(QWidget* main, QWidget* options, std::function<void()> stop)
        : main(main), options(options), stop(std::move(stop)) {
        qApp->installEventFilter(this);
    }
    ~DiaShowGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->window() != main) return false;
        switch (e->type()) {
        case QEvent::Close:
            if (w == main) stop();
            return false;
        case QEvent::ShortcutOverride:
            // No menu or tool-bar shortcut: the key comes as a key press.
            e->accept();
            return true;
        case QEvent::KeyPress: {
            const auto* k = static_cast<QKeyEvent*>(e);
            const bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            const int key = k->key();
            if (plain && (key == Qt::Key_Escape || key == Qt::Key_Q || key == Qt::Key_X || key == Qt::Key_Z)) stop();
            return true;
        }
        case QEvent::KeyRelease: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu: return w != options && !options->isAncestorOf(w);
        default: return false;
        }
    }

private:
    QWidget* main;
    QWidget* options;
    std::function<void()> stop;
};

// The viewer's reduced copy of a picture more than three times its zoom
// limit (six times the screen's working area, as far as "+" enlarges) one
// way only, such as a file of one column and billions of rows: its bitmap
// at full size would cost many times the picture, for a window that shows
// a screen of it. Such a picture is brought to about one screen along its
// long side (a longer copy would cost Resize more and show no more); every
// other picture, a long scan or panorama among them, is shown at its full
// size. across: the picture is shown turned by 90 or 270 degrees. Null: no
// copy.
KX_GfxBuffer* thinCopy(KXClass* lib, KX_GfxBuffer* img, const QWidget* window, bool across) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize work = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    uint32_t screenW = uint32_t(std::max(1, work.width())), screenH = uint32_t(std::max(1, work.height()));
    if (across) std::swap(screenW, screenH);
    if (!kxown::PreviewReduction(img->Width, img->Height, 6 * screenW, 6 * screenH, false)) return nullptr;
    // The short side has no limit of its own: it follows the long one.
    const bool wide = img->Width > 18ull * screenW;
    KX_GfxBuffer* reduced = nullptr;
    // A refused reduction shows the picture itself.
    kxown::ReduceForPreview(lib, img, wide ? screenW : UINT32_MAX, wide ? UINT32_MAX : screenH, false, &reduced);
    return reduced;
}

}  // namespace

int Main::showViewer(View* v, int* result, const QString& path, bool dia) {
    if (viewerScript) {
        int code = viewerScript(v);
        if (result) *result = code;
        return code;
    }
    if (dia) return v->ShowDialogDia(result, path, checkBoxDiaTimer->isChecked(), numericDiaTimer->value());
    return v->exec();
}

void Main::cmdView() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) {
        ShowMessage(KXMessageKind::Info, Text("TXT_NO_FILE_LOADED"));
        return;
    }
    KXOSpecialInfo* meta = KX_GetMetaData();
    const bool orient = checkBoxRotate->isChecked() && checkBoxMetaLoad->isChecked() && meta && meta->Orientation > 1;
    // A thin picture is reduced before it is turned: the turn then costs
    // the reduced copy only.
    KX_GfxBuffer* thin = thinCopy(app.Library, img, this, orient && kxown::ForOrientation(meta->Orientation).degrees % 180);
    KX_GfxBuffer* shown = thin ? thin : img;
    KX_GfxBuffer* turned = nullptr;
    if (orient) {
        if (kxown::Orient(app.Library, shown, meta->Orientation, &turned)) turned = nullptr;
    }
    bool quit = false;
    {
        View v(app.Library, turned ? turned : shown, meta, checkBoxAlpha->isChecked(), checkBoxAutoCM->isChecked(), false, ui, this);
        v.ChangeSizeMode(comboBoxViewMode->currentIndex());
        v.ChangeSizeLimits(checkBoxFixedSize->isChecked(), checkBoxFullScreen->isChecked(), checkBoxBorderLess->isChecked(),
                           numericFixWidth->value(), numericFixHeight->value());
        showViewer(&v, nullptr, QString(), false);
        quit = v.quitRequested();
    }
    KXSUP_FreeGfxBuffer(turned);
    KXSUP_FreeGfxBuffer(thin);
    if (quit) {
        if (iniload) quitRequest = true;
        else cmdExit();
    }
}

void Main::cmdDiaShow() {
    const QString folder = ui->FolderName(this, QStringLiteral("DiaShow"), startFolder(diaRememberPath, loadRememberPath));
    // The show ends without a picture: a changed one is asked for first.
    if (folder.isEmpty() || !mayReplacePicture()) return;
    diaRememberPath = folder;
    const QStringList files = kxwalk::ListFolder(folder, false);
    app.Status(Text("TXT_DIASHOW_RUNNING"));
    // The show counts as a running task: a close of the window waits for its
    // end (closeEvent) and the screen grab's hot key stays off.
    ++workerWaits;
    bool stopAsked = false;
    QPointer<QDialog> slide;  // the slide's window while it is on the screen
    auto stop = [&stopAsked, &slide] {
        stopAsked = true;
        if (slide) slide->close();
    };
    DiaShowGuard guard(this, groupBoxViewDia, stop);
    // Unticking Loop is a way to stop the show.
    const QMetaObject::Connection loopWatch = connect(checkBoxLoop, &QCheckBox::toggled, this, [&stop](bool on) {
        if (!on) stop();
    });
    const bool menus = menuStripMain->isEnabled(), tools = toolStripMain->isEnabled();
    menuStripMain->setEnabled(false);
    toolStripMain->setEnabled(false);

    bool opened = false;
    // A converter stopped at its time limit skips its file, named in the
    // status line without stopping the show: on every slide after it, and
    // at the end with every file it skipped.
    QStringList stoppedFiles;
    QString stopNote, stopReason;
    bool lastStopped = false;
    auto load = [this, &opened, &stoppedFiles, &stopNote, &stopReason, &lastStopped](const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        const uint32_t meta = checkBoxMetaLoad->isChecked() ? 1 : 0;
        // The picture shown before goes first (two large ones need not fit
        // at once); the file loads on the worker, so that the windows are
        // painted meanwhile.
        KX_ResetHandle(1, 1, 1);
        KXObject* reader = nullptr;
        app.Tasks.Begin();
        const uint32_t r =
            app.RunConverting([&name, meta, &reader] { return KX_ReadWithOwnReader(name.constData(), meta, &reader); });
        app.Tasks.End();
        if (r == 0) KX_AdoptReader(reader);
        lastStopped = r == KXERR_EXTERNALTOOL && app.StoppedSeconds;
        if (lastStopped) {
            const QString file = fileNameOf(path);
            if (!stoppedFiles.contains(file)) stoppedFiles << file;
            stopReason = QString::fromStdString(app.FailureText(r));
            stopNote = Msg("TXT_DIASHOW_SKIPPED").arg(file, stopReason);
            app.Status((Msg("TXT_DIASHOW_RUNNING") + QStringLiteral("  ") + stopNote).toStdString());
        }
        SetStatusLight(stopNote.isEmpty() ? KXStatusLight::Green : KXStatusLight::Flawed);
        app.IsVirtual = false;
        if (r == 0) app.ImageReplaced(false);
        opened = r == 0;
        return opened;
    };
    auto show = [this, &opened, &stopAsked, &slide, &stopNote, &lastStopped](const QString& path, int position, int shown) {
        // A stop that came while the file loaded.
        if (stopAsked) return int(View::Stop);
        app.LastFile = fileNameOf(path).toStdString();
        QString status = Msg("TXT_DIASHOW_RUNNING") + QStringLiteral(" (%1#%2)").arg(position).arg(shown);
        if (checkBoxDiaTimer->isChecked())
            status += QStringLiteral(" %1 %2 [s]").arg(Msg("TXT_TIMER")).arg(numericDiaTimer->value());
        if (!stopNote.isEmpty()) status += QStringLiteral("  ") + stopNote;
        app.Status(status.toStdString());
        int code = View::Forward;
        KX_GfxBuffer* img = KX_GetGfxBuffer();
        // A file whose converter was stopped is no video either.
        if (lastStopped) return code;
        // Only a file that did not open is a video (a picture whose folder
        // or name merely contains ".mov" is shown as a picture).
        if (!opened || !img) {
            if (!app.Settings.DiaMediaView || viewerScript) return code;
            VidView vid(this);
            vid.ChangeSizeLimits(384, 304, checkBoxFixedSize->isChecked(), checkBoxFullScreen->isChecked(),
                                 checkBoxBorderLess->isChecked(), numericFixWidth->value(), numericFixHeight->value());
            slide = &vid;
            vid.ShowDialogDia(&code, path, checkBoxDiaTimer->isChecked(), numericDiaTimer->value());
            return code;
        }
        KX_GfxBuffer* thin = thinCopy(app.Library, img, this, false);
        {
            View v(app.Library, thin ? thin : img, KX_GetMetaData(), checkBoxAlpha->isChecked(), checkBoxAutoCM->isChecked(),
                   false, ui, this);
            UpdateImageInfo(img);
            v.ChangeSizeMode(comboBoxViewMode->currentIndex());
            v.ChangeSizeLimits(checkBoxFixedSize->isChecked(), checkBoxFullScreen->isChecked(),
                               checkBoxBorderLess->isChecked(), numericFixWidth->value(), numericFixHeight->value());
            slide = &v;
            showViewer(&v, &code, path, true);
        }
        KXSUP_FreeGfxBuffer(thin);
        return code;
    };
    kxwalk::RunDiaShow(files, [this] { return checkBoxLoop->isChecked(); }, load, show, [&stopAsked] { return stopAsked; });

    disconnect(loopWatch);
    menuStripMain->setEnabled(menus);
    toolStripMain->setEnabled(tools);
    if (stoppedFiles.isEmpty())
        app.ShowResult(KXApp::Outcome::Done, Text("TXT_DIASHOW_FINISHED"));
    else
        app.ShowResult(KXApp::Outcome::Flawed, (Msg("TXT_DIASHOW_FINISHED") + QStringLiteral("  ") +
                                                Msg("TXT_DIASHOW_SKIPPED").arg(stoppedFiles.join(QStringLiteral(", ")), stopReason))
                                                   .toStdString());
    // The show ends without a picture: drop it before the entries that need
    // one are switched by what is left. Nothing of the picture before the
    // show stays with it: no undo step, no file, no folder.
    KX_ResetHandle(1, 1, 1);
    app.ImageReplaced(false);
    shownFile.clear();
    UpdatePreview(true);
    --workerWaits;
    // A close asked for during the show is answered now.
    if (closePending && !workerWaits) {
        closePending = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void Main::navigate(int direction) {
    const QString folder = loadRememberPath;
    neighbours.Compute(folder, QString::fromStdString(app.LastFile));
    const bool back = direction == 0 || direction == 3;
    QString target = direction == 0 ? neighbours.previous : direction == 1 ? neighbours.next
                     : direction == 2                      ? neighbours.first
                                                            : neighbours.last;
    static const char* const okText[] = {"%-16s: backward: '%s'\n", "%-16s: forward: '%s'\n", "%-16s: firstfile: '%s'\n",
                                         "%-16s: lastfile: '%s'\n"};
    static const char* const failText[] = {"%-16s: backward failed - try next\n", "%-16s: forward failed - try next\n",
                                           "%-16s: firstfile failed - try next\n", "%-16s: lastfile failed - try next\n"};
    if (target.isEmpty() || !mayReplacePicture()) return;
    int kind = direction;
    while (!target.isEmpty()) {
        if (__kxlib_log_global) __kxlib_log_global->Log(1, okText[kind], "kaxon5", target.toUtf8().constData());
        for (QLabel* l : {labelFileInfo, labelSubType, labelFileFlags, labelFileName}) l->setText(QStringLiteral("...").leftJustified(50));
        if (LoadFile(target) == 0) {
            loadRememberFile = QString::fromStdString(app.LastFile);
            return;
        }
        if (__kxlib_log_global) __kxlib_log_global->Log(1, "%s", QByteArray(failText[kind]).replace("%-16s", "kaxon5          ").constData());
        neighbours.Compute(folder, fileNameOf(target));
        target = back ? neighbours.previous : neighbours.next;
        kind = back ? 0 : 1;
    }
}
