/*
 * Implements the frame shared by the operator dialogs. Helpers in kxdlg make bitmaps, load a
 * second picture and build plans, and DialogKXOFrame supplies the control builders and the preview
 * engine. UpdatePreview runs at most one worker thread; a request made while it runs only sets
 * again. The worker reuses the kept thumbnail or scales the picture anew, runs the Plan's steps,
 * converts the result to a QImage and stores it in outcome, then queues collect on the interface
 * thread. collect joins the worker and applies the outcome, and the queued call starts another run
 * if again is set. Quiesce, done and the destructor join any running worker so that library calls
 * from the two threads never overlap.
 */
#include "DialogFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "PictureBox.h"
#include "View.h"
#include "core/cnumbers.h"
#include "core/kxbridge.h"
#include "core/kxopnumbers.h"

namespace kxdlg {

namespace {

// The preview box's copy of the picture: HAM through true colour, as the
// resize operator refuses it.
uint32_t scaled(KXClass* lib, KX_GfxBuffer* source, QSize box, KX_GfxBuffer** out) {
    *out = nullptr;
    // With no source there is nothing to scale, and *out stays null.
    if (!source) return KXERR_NOVIEWABLEDATA;
    KX_GfxBuffer* plain = nullptr;
    if (IsHamBuffer(source)) {
        // A failed conversion returns its code with *out still null.
        if (uint32_t err = KXSUP_GfxBufferTo24Bit(source, &plain)) return err;
    }
    // Resizes to the box's exact size, e.g. 191x166 for the usual preview box.
    uint32_t err = kxown::Run(lib, KXOP_RESIZE, plain ? plain : source, out,
                              {{"NEW_WIDTH", kxown::Int(box.width())}, {"NEW_HEIGHT", kxown::Int(box.height())}});
    // The true-colour copy is only a stepping stone; the resized buffer in *out belongs to the
    // caller.
    KXSUP_FreeGfxBuffer(plain);
    return err;
}
}  // namespace

QImage Bitmap(const KX_GfxBuffer* b, bool showAlpha) {
    if (!b) return QImage();
    KX_GfxBuffer* shown = nullptr;
    const uint32_t kind = KXSUP_AlphaHolds(b);
    // A palette picture of 8 bits or fewer with single-colour or multi-colour alpha is shown
    // through a true-colour copy when alpha is wanted.
    const bool keyed = showAlpha && b->ColorDepth <= 8 && (kind == KXALPHA_SINGLECOLOR || kind == KXALPHA_MULTICOLOR);
    uint32_t err = 0;
    if (IsHamBuffer(b) || keyed) err = KXSUP_GfxBufferTo24Bit(b, &shown);
    else if (b->Type == BITPLANE) err = KXSUP_BitPlaneToOnePlane8(b, &shown);
    // A failed conversion gives a null image, which the preview reports as KXERR_NOVIEWABLEDATA.
    QImage img = err ? QImage() : View::SetImage(shown ? shown : b, showAlpha);
    KXSUP_FreeGfxBuffer(shown);
    return img;
}

QImage BoxBitmap(KXClass* lib, KX_GfxBuffer* b, QSize box, bool showAlpha) {
    KX_GfxBuffer* reduced = nullptr;
    // Box sides are clamped to at least 1 and the result code is ignored; without a reduced copy,
    // the whole buffer is converted.
    kxown::ReduceForPreview(lib, b, uint32_t(std::max(1, box.width())), uint32_t(std::max(1, box.height())), false,
                            &reduced);
    QImage img = Bitmap(reduced ? reduced : b, showAlpha);
    KXSUP_FreeGfxBuffer(reduced);
    return img;
}

QByteArray Real(float v) {
    char text[64];
    KXSUP_CFormat(text, sizeof text, "%f", double(v));
    return QByteArray(text);
}

uint32_t LoadPicture(KXClass* lib, const QString& path, KX_GfxBuffer** image) {
    *image = nullptr;
    // Table 0 of lib's objects holds the readers; a null lib or a null table reports
    // KXERR_NOMEMORY.
    KXObject** readers = lib ? lib->GetObjects(0) : nullptr;
    if (!readers) return KXERR_NOMEMORY;
    const QByteArray name = QFile::encodeName(path);
    FILE* file = amOpen(name.constData(), "rb");
    // A file that cannot be opened reports the same code as a file no reader knows.
    if (!file) return KXERR_UNKNOWNFORMAT;
    KXObject* reader = nullptr;
    // The first reader whose CheckFile returns 1 is chosen. The scan also stops at a null entry or
    // after 255 entries.
    for (int i = 0; i < 255 && readers[i] && !reader; i++)
        if (readers[i]->CheckFile(file, name.constData(), KXIO_FILE) == 1) reader = readers[i];
    // Only the check needs the open file; the load below goes by name.
    amClose(file);
    if (!reader) return KXERR_UNKNOWNFORMAT;
    // The table is this dialog's own: its reader may be reset freely.
    reader->Reset();
    reader->SetLoadMeta(0);
    uint32_t err = reader->SetReadName(name.constData());
    if (!err) err = reader->Load();
    KX_GfxBuffer* loaded = nullptr;
    if (!err) err = reader->GetGfxBuffer(&loaded);
    if (!err && !loaded) err = KXERR_NOVIEWABLEDATA;
    // Taking the buffer over from the reader is tried first. When that fails or yields null, a
    // copy of the reader's buffer is made instead.
    if (!err && (reader->DetachGfxBuffer(image) != KXERR_NONE || !*image))
        err = KXSUP_CopyGfxBuffer(loaded, image, 1, MEMF_ANY);
    // Reset on the success and failure paths alike once a reader was chosen.
    reader->Reset();
    return err;
}

std::unique_ptr<KXClass> OwnLibrary(const QString& progdir, const QString& userdir) {
    // Shares the instance id of the global library object when one exists, else the process's id.
    const uint32_t instance = _KXClass ? _KXClass->InstanceId : KX_GetProcessInstanceId();
    auto own = std::make_unique<KXClass>();
    own->SetInstanceId(instance);
    const QByteArray prog = QFile::encodeName(progdir), user = QFile::encodeName(userdir);
    // An empty folder is passed as null rather than as an empty string.
    own->SetPaths(prog.isEmpty() ? nullptr : prog.constData(), user.isEmpty() ? nullptr : user.constData());
    return own;
}

Plan InTrueColour(const Plan& plan) {
    if (plan.empty()) return plan;
    // AnyTo24Bit runs without a settings list. previewBelow 24 limits it to pictures under 24
    // bits.
    Step to24{KXOP_ANYTO24BIT, {}, false};
    to24.previewBelow = 24;
    Plan out{to24};
    for (Step s : plan) {
        // Every after index shifts by one because the conversion now sits at index 0, e.g. a step
        // after 0 becomes after 1.
        if (s.after >= 0) s.after++;
        out.push_back(std::move(s));
    }
    return out;
}

QString StatusText(uint32_t code) {
    return code ? QStringLiteral("Error: ") + QString::fromUtf8(KXL_GetErrorString(code)) : QStringLiteral("No error.");
}

}  // namespace kxdlg

// A null lib falls back to the global library object.
DialogKXOFrame::DialogKXOFrame(KXClass* l, QWidget* parent) : QDialog(parent), lib(l ? l : _KXClass) {}

DialogKXOFrame::~DialogKXOFrame() {
    // Joins the worker before anything else, since destroying a joinable std::thread terminates
    // the program; only then is the kept thumbnail freed.
    Quiesce();
    KXSUP_FreeGfxBuffer(thumb);
}

void DialogKXOFrame::OpenFrame(KX_GfxBuffer* source, const QString& pdir) {
    progdir = pdir;
    // _exit starts at 1, so closing the window counts as a cancel.
    _exit = 1;
    // Previews stay off while the subclass sets its controls.
    initimg = false;
    gfxb = source;
}

void DialogKXOFrame::Ready() {
    initimg = true;
    UpdatePreview();
}

PictureBox* DialogKXOFrame::MakePreviewBox(int width, int height) {
    pictureBoxPreview = Picture("pictureBoxPreview", width, height);
    boxSize = QSize(width, height);
    return pictureBoxPreview;
}

QBoxLayout* DialogKXOFrame::MakeButtons(bool withCancel, const QString& okText) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    buttonOK = new QPushButton(okText, this);
    buttonOK->setObjectName(QStringLiteral("buttonOK"));
    buttonOK->setDefault(true);
    row->addWidget(buttonOK);
    // Confirm runs before accept, so the fields hold their final values when done joins the
    // preview and closes the form.
    connect(buttonOK, &QPushButton::clicked, this, [this] {
        Confirm();
        _exit = 0;
        accept();
    });
    if (withCancel) {
        buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
        buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
        row->addWidget(buttonCancel);
        connect(buttonCancel, &QPushButton::clicked, this, [this] {
            _exit = 1;
            reject();
        });
    }
    return row;
}

void DialogKXOFrame::Arrange(QLayout* controls, QBoxLayout* buttons) {
    auto* top = new QHBoxLayout;
    top->addLayout(controls);
    if (pictureBoxPreview) top->addWidget(pictureBoxPreview, 0, Qt::AlignTop);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    titleRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    all->addSpacerItem(titleRoom);
    // With a fixed size, the form always follows its layout's size hint, including the title
    // spacer.
    all->setSizeConstraint(QLayout::SetFixedSize);
    fitTitle();
}

// The window manager draws the title beside its buttons: a form as narrow
// as a few controls (Sharpen's one field) would cut it ("Sha…").
void DialogKXOFrame::fitTitle() {
    if (!titleRoom || !layout()) return;
    // The title's width plus 160 pixels for the title bar's buttons. The spacer has no height, so
    // it only widens the form.
    const int wanted = fontMetrics().horizontalAdvance(windowTitle()) + 160;
    // When the width is unchanged, the layout is not invalidated; this runs at every show.
    if (titleRoom->sizeHint().width() == wanted) return;
    titleRoom->changeSize(wanted, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout()->invalidate();
}

void DialogKXOFrame::showEvent(QShowEvent* e) {
    // Measured again at show, since the title may be set or changed after Arrange.
    fitTitle();
    QDialog::showEvent(e);
}

void DialogKXOFrame::ArrangeWithPreview(QLayout* controls) {
    MakePreviewBox(191, 166);
    Arrange(controls, MakeButtons(true));
}

QSpinBox* DialogKXOFrame::Spin(const char* name, int min, int max, int value) {
    auto* s = new QSpinBox(this);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    s->setValue(value);
    // Room for three digits at least: a box sized to its one-digit range
    // ("1" ... "8") leaves its value hardly readable beside the arrows.
    QStyleOptionSpinBox opt;
    opt.initFrom(s);
    opt.buttonSymbols = s->buttonSymbols();
    opt.subControls = QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    const QFontMetrics fm(s->font());
    // The style's size for a spin box whose field holds "000" plus 4 pixels; the wider of that and
    // the usual minimum becomes the minimum width.
    const QSize room = s->style()->sizeFromContents(QStyle::CT_SpinBox, &opt,
                                                    QSize(fm.horizontalAdvance(QStringLiteral("000")) + 4, fm.height()), s);
    s->setMinimumWidth(std::max(s->minimumSizeHint().width(), room.width()));
    return s;
}

QLabel* DialogKXOFrame::Label(const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    return l;
}

QCheckBox* DialogKXOFrame::Check(const char* name, const QString& text) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(QLatin1String(name));
    return c;
}

QComboBox* DialogKXOFrame::Combo(const char* name, const QStringList& items) {
    auto* c = new QComboBox(this);
    c->setObjectName(QLatin1String(name));
    c->addItems(items);
    return c;
}

QPushButton* DialogKXOFrame::Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

PictureBox* DialogKXOFrame::Picture(const char* name, int width, int height) {
    auto* p = new PictureBox(this);
    p->setObjectName(QLatin1String(name));
    p->setMode(PictureBox::Zoom);
    p->setSunken(true);
    p->setFixedSize(width, height);
    return p;
}

void DialogKXOFrame::Follow(QSpinBox* s, int& field) {
    // field is captured by reference, so it must be a member that lives as long as the connection.
    connect(s, &QSpinBox::valueChanged, this, [this, &field](int v) {
        field = v;
        UpdatePreview();
    });
}

void DialogKXOFrame::Follow(QCheckBox* c, int& field) {
    connect(c, &QCheckBox::toggled, this, [this, &field](bool on) {
        field = on ? 1 : 0;
        UpdatePreview();
    });
}

void DialogKXOFrame::Follow(QComboBox* c, int& field) {
    connect(c, &QComboBox::currentIndexChanged, this, [this, &field](int i) {
        // -1 arrives while a list is cleared, and the field keeps its last index.
        if (i < 0) return;
        field = i;
        UpdatePreview();
    });
}

void DialogKXOFrame::done(int result) {
    // The command that follows runs the library on this thread.
    Quiesce();
    // Cleared so that a still-queued collect does not start another run after the form has closed.
    again = false;
    QDialog::done(result);
}

void DialogKXOFrame::UpdatePreview() {
    if (!initimg || !pictureBoxPreview) return;
    // One worker at a time: a request while one runs only marks again, so a burst of changes
    // collapses into one more run.
    if (worker.joinable()) {
        again = true;  // drawn once the running one has ended
        return;
    }
    startJob();
}

void DialogKXOFrame::startJob() {
    again = false;
    // Read on this thread: the current image may be a pending result the
    // bridge takes over first.
    KX_GfxBuffer* source = nullptr;
    // The kept thumbnail is reused unless the dialog wants a fresh scale. Without one, the source
    // (gfxb, or the current image when gfxb is null) is scaled in the worker.
    KX_GfxBuffer* base = FreshThumbnail() ? nullptr : thumb;
    if (!base) source = gfxb ? gfxb : KX_GetGfxBuffer();
    // Nothing to preview: the error is reported at once, without a thread.
    if (!base && !source) {
        lastError = KXERR_NOVIEWABLEDATA;
        PreviewShown(lastError);
        return;
    }
    // The plan, the alpha choice, the box size and the library are taken on this thread, so the
    // worker reads no dialog field and writes only outcome.
    kxdlg::Plan plan = PreviewSteps();
    const bool alpha = PreviewAlpha();
    const QSize box = boxSize;
    KXClass* library = lib;
    worker = std::thread([this, library, source, base, box, plan = std::move(plan), alpha] {
        Outcome o;
        KX_GfxBuffer* start = base;
        if (!start) {
            // On a fresh scale, o.thumb carries the new copy back for apply to keep.
            o.err = kxdlg::scaled(library, source, box, &o.thumb);
            start = o.thumb;
        }
        KX_GfxBuffer* current = start;
        std::vector<bool> worked(plan.size(), false);
        for (size_t i = 0; !o.err && i < plan.size(); ++i) {
            const kxdlg::Step& s = plan[i];
            // A step tied to an earlier one that was skipped or failed is skipped too.
            if (s.after >= 0 && !worked[size_t(s.after)]) continue;
            // E.g. previewBelow 24 skips AnyTo24Bit on a 24-bit thumbnail; previewAt runs a step
            // only at that exact depth.
            if (s.previewBelow && current->ColorDepth >= s.previewBelow) continue;
            if (s.previewAt && current->ColorDepth != s.previewAt) continue;
            KX_GfxBuffer* out = nullptr;
            const uint32_t err = kxown::Run(library, s.op, current, &out, s.keys, s.settings);
            if (err) {
                // A mayFail step's failure is ignored and current stays as it was; any other
                // failure ends the loop.
                if (!s.mayFail) o.err = err;
                continue;
            }
            worked[i] = true;
            // Intermediate results are freed as the chain advances; the start buffer is never
            // freed here.
            if (current != start) KXSUP_FreeGfxBuffer(current);
            current = out;
        }
        if (!o.err) {
            o.image = kxdlg::Bitmap(current, alpha);
            if (o.image.isNull()) o.err = KXERR_NOVIEWABLEDATA;
        }
        if (current != start) KXSUP_FreeGfxBuffer(current);
        // Written before the queued call, and read only after collect has joined this thread.
        outcome = std::move(o);
        QMetaObject::invokeMethod(
            this,
            [this] {
                collect();
                if (again) startJob();
            },
            Qt::QueuedConnection);
    });
}

// The ended (or ending) run's outcome, on the interface thread.
void DialogKXOFrame::collect() {
    // Nothing is running, or the worker was already joined: there is no outcome to take.
    if (!worker.joinable()) return;
    worker.join();
    Outcome o = std::move(outcome);
    outcome = Outcome();
    apply(o);
}

void DialogKXOFrame::apply(Outcome& o) {
    // Only a run that scaled anew replaces the kept thumbnail, and the old one is freed.
    if (o.thumb) {
        KXSUP_FreeGfxBuffer(thumb);
        thumb = o.thumb;
    }
    // Counts every applied run, failed ones included.
    previews++;
    lastError = o.err;
    // On failure the box keeps its old image unless PreviewShown clears it.
    if (!o.err) pictureBoxPreview->setImage(o.image);
    PreviewShown(o.err);
}

void DialogKXOFrame::Quiesce() { collect(); }

void DialogKXOFrame::WaitPreview() {
    collect();
    // Repeats while a request arrived during the last run, so on return the preview matches the
    // current fields.
    while (again) {
        startJob();
        collect();
    }
}
