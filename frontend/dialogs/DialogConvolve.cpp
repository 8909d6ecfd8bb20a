/*
 * Dialogs for the convolution operators with a square matrix of 3x3 (whole or real numbers) and
 * 5x5, 7x7 or 9x9 (whole numbers), plus a small sharpen dialog. The spin boxes are copied into the
 * public fields by sync, and convolution builds one operator step from those fields, with a row
 * key per matrix row and the divisor and offset keys. plan can wrap that step in an added border
 * and its removal. Matrices are loaded from control-pad files and saved into a sub-folder of the
 * user's settings directory chosen by size and number kind.
 */
#include "DialogConvolve.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "UiServices.h"
#include "core/asciicase.h"
#include "core/cnumbers.h"
#include "core/kxopnumbers.h"
#include "operators/geometry/kxpMatrixKeys.h"

namespace {

const QString kFilter = QStringLiteral("Controlpad-Files (*.controlpad)");
const QString kCaption = QStringLiteral("Kaxon5 Error");

// Up to count numbers of a matrix file's value, read as the operator reads
// them: the first that does not parse ends the line, the rest keep what
// they held.
void numbers(const char* text, double* out, int count, bool real) {
    if (real) {
        kxp_matrix::Reals(text, out, uint32_t(count));
        return;
    }
    int32_t whole[9];
    const uint32_t read = kxp_matrix::Longs(text, whole, uint32_t(count));
    for (uint32_t i = 0; i < read; ++i) out[i] = double(whole[i]);
}
}  // namespace

DialogKXOConvolveMatrix::DialogKXOConvolveMatrix(KXClass* l, UiServices* u, QWidget* parent, int size, bool real)
    : DialogKXOFrame(l, parent), ui(u), n(size) {
    _flag = real ? 1 : 0;
    setWindowTitle(QStringLiteral("Convolution Matrix %1x%1").arg(n));
    // The divisor and offset range grows with the matrix, e.g. 255*3*3 = 2295 for 3x3 and 255*9*9
    // = 20655 for 9x9; each matrix cell keeps ±255.
    const int limit = 255 * n * n;
    auto field = [this, real](const QString& name, int range) {
        auto* f = new QDoubleSpinBox(this);
        f->setObjectName(name);
        f->setDecimals(real ? 2 : 0);
        f->setRange(-range, range);
        // At 7x7 and above the spin buttons are dropped to leave the fields room in the grid.
        if (n >= 7) f->setButtonSymbols(QAbstractSpinBox::NoButtons);
        connect(f, &QDoubleSpinBox::valueChanged, this, &DialogKXOConvolveMatrix::valuesChanged);
        return f;
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(3);
    for (int k = 0; k < n * n; ++k) {
        numericUpDown[k] = field(QStringLiteral("numericUpDown%1").arg(k + 1), 255);
        // Cells fill row by row: for n=5, cell 7 sits in row 1, column 2.
        grid->addWidget(numericUpDown[k], k / n, k % n);
    }
    const bool small = n <= 5;
    // Only the 3x3 dialog names its divisor and offset fields numericUpDown10 and 11; the larger
    // ones use descriptive names.
    numericDiv = field(small && n == 3 ? QStringLiteral("numericUpDown10") : QStringLiteral("numericUpDownDiv"), limit);
    numericAdd = field(small && n == 3 ? QStringLiteral("numericUpDown11") : QStringLiteral("numericUpDownAdd"), limit);
    auto* sums = new QFormLayout;
    sums->addRow(new QLabel(small ? QStringLiteral("Div Equ.") : QStringLiteral("Div Equal"), this), numericDiv);
    sums->addRow(new QLabel(small ? QStringLiteral("Add Equ.") : QStringLiteral("Add Equal"), this), numericAdd);
    checkBoxAdjustBorder = Check("checkBoxAdjustBorder", QStringLiteral("Adjust Border"));
    labelMatrixName = Label("labelMatrixName", QStringLiteral("No matrix loaded."));
    buttonLoad = Button("buttonLoad", QStringLiteral("Load"));
    buttonSave = Button("buttonSave", QStringLiteral("Save"));
    auto* files = new QHBoxLayout;
    files->addWidget(buttonLoad);
    files->addWidget(buttonSave);
    files->addStretch(1);

    auto* form = new QVBoxLayout;
    form->addWidget(new QLabel(QStringLiteral("Matrix"), this));
    form->addLayout(grid);
    form->addLayout(sums);
    form->addWidget(checkBoxAdjustBorder);
    form->addWidget(labelMatrixName);
    form->addLayout(files);
    form->addStretch(1);
    MakePreviewBox(191, 166);
    Arrange(form, MakeButtons(false));

    Follow(checkBoxAdjustBorder, _adjbor);
    connect(buttonLoad, &QPushButton::clicked, this, [this] {
        // Loading starts in the shipped archive folder, while saving below keeps only the chosen
        // file name and always writes into the user's folder.
        const QString path = ui ? ui->OpenFileName(this, envarcdir + SubFolder(), QString(), kFilter) : QString();
        if (!path.isEmpty()) LoadMatrix(path);
    });
    connect(buttonSave, &QPushButton::clicked, this, [this] {
        const QString path = ui ? ui->SaveFileName(this, envarcdir + SubFolder(), QString(), kFilter) : QString();
        if (!path.isEmpty()) SaveMatrix(QFileInfo(path).fileName());
    });
}

QString DialogKXOConvolveMatrix::SubFolder() const {
    // All larger sizes share ConvolveNxN; a 3x3 matrix goes to ConvolveFloat or Convolve by its
    // number kind.
    return n > 3 ? QStringLiteral("ConvolveNxN") : _flag ? QStringLiteral("ConvolveFloat") : QStringLiteral("Convolve");
}

uint32_t DialogKXOConvolveMatrix::op() const { return n > 3 ? KXOP_CONVOLVENXN : _flag ? KXOP_CONVOLVEFLOAT : KXOP_CONVOLVE; }

void DialogKXOConvolveMatrix::Prepare(KX_GfxBuffer* source, const QString& pdir, const QString& edir,
                                      const QString& erdir, bool inArea, const std::vector<double>& matrix, double div,
                                      double add) {
    OpenFrame(source, pdir);
    _adjbor = 0;
    area = inArea;
    envdir = edir;
    envarcdir = erdir;
    checkBoxAdjustBorder->setChecked(false);
    // Inside an area the border cannot be adjusted, so the box is cleared and disabled.
    checkBoxAdjustBorder->setEnabled(!inArea);
    // Entries the given matrix lacks are filled with 1.0, so an empty vector gives a matrix of
    // ones.
    for (int k = 0; k < n * n; ++k) numericUpDown[k]->setValue(k < int(matrix.size()) ? matrix[size_t(k)] : 1.0);
    numericDiv->setValue(div);
    numericAdd->setValue(add);
    sync();
    Ready();
    // The label is reset after Ready, so the edits made above do not leave "modified" showing.
    labelMatrixName->setText(QStringLiteral("No matrix loaded."));
}

// The fields into the public values (whole numbers by truncation).
void DialogKXOConvolveMatrix::sync() {
    for (int k = 0; k < n * n; ++k) {
        // The int cast truncates toward zero, e.g. -2.7 becomes -2; the float copy is kept only
        // for the first 9 cells, all a 3x3 real matrix needs.
        _p[k] = int(numericUpDown[k]->value());
        if (k < 9) _pf[k] = float(numericUpDown[k]->value());
    }
    _div = int(numericDiv->value());
    _add = int(numericAdd->value());
    _divf = float(numericDiv->value());
    _addf = float(numericAdd->value());
}

void DialogKXOConvolveMatrix::valuesChanged() {
    // Field changes are ignored while initimg is false, as while LoadMatrix fills the fields, so
    // one preview follows instead of one per cell.
    if (!initimg) return;
    sync();
    UpdatePreview();
    labelMatrixName->setText(QStringLiteral("Unnamed, modified matrix."));
}

void DialogKXOConvolveMatrix::Confirm() { sync(); }

kxdlg::Step DialogKXOConvolveMatrix::convolution() const {
    const bool real = _flag != 0;
    kxdlg::Step s{op(), {}};
    // Only the larger operators take a size key, e.g. "7x7".
    if (n > 3) s.keys.emplace_back("MATRIX_SIZE", QByteArray::number(n) + "x" + QByteArray::number(n));
    for (int r = 0; r < n; ++r) {
        QByteArray line;
        for (int c = 0; c < n; ++c) {
            if (c) line += ' ';
            // Each row is one value of space-separated numbers, e.g. "0 -1 0" for a whole-number
            // row.
            line += real ? kxdlg::Real(_pf[r * n + c]) : kxown::Int(_p[r * n + c]);
        }
        s.keys.emplace_back(kxp_matrix::LineKey(uint32_t(r)), line);
    }
    s.keys.emplace_back("DIVIDE_EQUAL", real ? kxdlg::Real(_divf) : kxown::Int(_div));
    s.keys.emplace_back("ADD_EQUAL", real ? kxdlg::Real(_addf) : kxown::Int(_add));
    return s;
}

kxdlg::Plan DialogKXOConvolveMatrix::plan(bool border) const {
    kxdlg::Plan p;
    int bordered = -1;
    if (border) {
        // The border is half the matrix width, rounded down, e.g. 3 pixels on each side for 7x7,
        // enough for the kernel to reach past the edge.
        const QByteArray w = kxown::Int(n / 2);
        kxdlg::Step b{KXOP_ADDBORDER, {{"LEFT_WIDTH", w}, {"RIGHT_WIDTH", w}, {"TOP_WIDTH", w}, {"BOTTOM_WIDTH", w}}};
        b.mayFail = true;
        b.previewAt = 24;  // the preview frames only a 24-bit copy
        // The index of the border step is kept so that the strip step can point back to it through
        // after.
        bordered = int(p.size());
        p.push_back(b);
    }
    p.push_back(convolution());
    if (border) {
        kxdlg::Step strip{KXOP_AUTOBORDER, {}, false};
        strip.after = bordered;
        p.push_back(strip);
    }
    return p;
}

// The border is added only when asked for and when no area is in use, matching the disabled box in
// Prepare.
kxdlg::Plan DialogKXOConvolveMatrix::Steps() const { return plan(_adjbor && !area); }

kxdlg::Plan DialogKXOConvolveMatrix::PreviewSteps() const {
    kxdlg::Step to24{KXOP_ANYTO24BIT, {}, false};
    // The preview first converts any picture below 24 bits, and it follows the live check box
    // rather than the confirmed field.
    to24.previewBelow = 24;
    kxdlg::Plan p{to24};
    for (kxdlg::Step& s : plan(checkBoxAdjustBorder->isChecked())) p.push_back(s);
    // The steps after the conversion count from 1.
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i].after >= 0) p[i].after++;
    return p;
}

bool DialogKXOConvolveMatrix::LoadMatrix(const QString& path) {
    Quiesce();  // the control-pad reader runs on this thread
    KX_ControlPad* pad = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // A file that cannot be read returns false without a message.
    if (!KXSUP_LoadControlPad(name.constData(), &pad) || !pad) return false;
    // The pad is freed on every return below.
    std::unique_ptr<KX_ControlPad, int (*)(KX_ControlPad*)> owned(pad, KXSUP_FreeControlPad);
    const bool real = _flag != 0;
    int size = 3;
    if (n > 3) {
        const char* s = nullptr;
        char* found = nullptr;
        if (KXSUP_FindControlPad(pad, "MATRIX_SIZE", &found)) s = found;
        // A missing MATRIX_SIZE counts as 5x5, and any text other than 5x5 or 7x7, compared
        // without regard to ASCII case, counts as 9x9.
        size = !s ? 5 : !KXSUP_AsciiCaseCompare(s, "5x5") ? 5 : !KXSUP_AsciiCaseCompare(s, "7x7") ? 7 : 9;
        if (size != n) {
            if (ui) ui->Message(this, kCaption, QStringLiteral("Matrix size must be %1x%1").arg(n), UiServices::Icon::Critical);
            return false;
        }
    }
    // Cells, divisor and offset start at 1, 1 and 0; any number the file lacks or that does not
    // parse keeps that default.
    std::vector<double> m(size_t(n * n), 1.0);
    double div = 1, add = 0;
    for (int r = 0; r < n; ++r) numbers(kxp_matrix::Value(pad, kxp_matrix::LineKey(uint32_t(r))), m.data() + r * n, n, real);
    numbers(kxp_matrix::Value(pad, "DIVIDE_EQUAL"), &div, 1, real);
    numbers(kxp_matrix::Value(pad, "ADD_EQUAL"), &add, 1, real);
    // A zero divisor is replaced by 1 for the larger matrices only.
    if (n > 3 && div == 0) div = 1;
    // A value the fields cannot hold would be changed silently: the file
    // is refused instead.
    const double limit = 255.0 * n * n;
    bool fits = std::isfinite(div) && std::isfinite(add) && std::fabs(div) <= limit && std::fabs(add) <= limit;
    for (double v : m) fits = fits && std::isfinite(v) && std::fabs(v) <= 255.0;
    if (!fits) {
        if (ui)
            ui->Message(this, kCaption, QStringLiteral("The matrix file holds values outside the fields' ranges."),
                        UiServices::Icon::Critical);
        return false;
    }
    // Previews are suppressed while the fields are filled; sync then copies them all at once
    // before a single preview.
    initimg = false;
    for (int k = 0; k < n * n; ++k) numericUpDown[k]->setValue(m[size_t(k)]);
    numericDiv->setValue(div);
    numericAdd->setValue(add);
    sync();
    initimg = true;
    UpdatePreview();
    QString shown = QFileInfo(path).fileName();
    // The name is shown without its ".controlpad" ending, whose 11 characters are chopped.
    if (shown.endsWith(QLatin1String(".controlpad"))) shown.chop(11);
    labelMatrixName->setText(shown);
    return true;
}

bool DialogKXOConvolveMatrix::SaveMatrix(const QString& fileName) {
    Quiesce();
    QString name = fileName;
    // Names without the ending get it, so "edge" is saved as "edge.controlpad".
    if (!name.endsWith(QLatin1String(".controlpad"))) name += QStringLiteral(".controlpad");
    const QString folder = envdir + SubFolder();
    bool saved = false;
    // The sub-folder may not exist yet in the user's settings directory.
    if (QDir().mkpath(folder) && lib && kxpAction) {
        KXOperator* table = kxpAction[op()];
        uint32_t err = 0;
        // The new pad starts from the operator's own pad file, or from an empty path when the
        // operator has none; any error opening it means nothing is saved.
        KXConfig list(table && table->PadPath ? table->PadPath : "", &err);
        if (!err) {
            // The keys come from the confirmed fields, not straight from the widgets.
            for (const auto& [key, text] : convolution().keys) list.SetValue(key.constData(), text.constData());
            const QByteArray relative = QFile::encodeName(SubFolder() + QLatin1Char('/') + name);
            // Only a return of 1 counts as saved; the path is relative, the sub-folder plus the
            // name.
            saved = list.SavePadAs(lib, relative.constData()) == 1;
        }
    }
    if (!saved) {
        if (ui)
            ui->Message(this, kCaption, QStringLiteral("The matrix could not be saved as %1.").arg(folder + QLatin1Char('/') + name),
                        UiServices::Icon::Critical);
        return false;
    }
    // The ending, appended above, is removed again for the label.
    name.chop(11);
    labelMatrixName->setText(name);
    return true;
}

// The 3x3 dialog is the only one that can use real numbers; the larger ones are always
// whole-number.
DialogKXOConvolve::DialogKXOConvolve(KXClass* l, UiServices* u, bool real, QWidget* parent)
    : DialogKXOConvolveMatrix(l, u, parent, 3, real) {}
DialogKXOConvolve5x5::DialogKXOConvolve5x5(KXClass* l, UiServices* u, QWidget* parent)
    : DialogKXOConvolveMatrix(l, u, parent, 5, false) {}
DialogKXOConvolve7x7::DialogKXOConvolve7x7(KXClass* l, UiServices* u, QWidget* parent)
    : DialogKXOConvolveMatrix(l, u, parent, 7, false) {}
DialogKXOConvolve9x9::DialogKXOConvolve9x9(KXClass* l, UiServices* u, QWidget* parent)
    : DialogKXOConvolveMatrix(l, u, parent, 9, false) {}

// ---- Sharpen ------------------------------------------------------------------

DialogKXOSharpen::DialogKXOSharpen(KXClass* l, QWidget* parent) : DialogKXOFrame(l, parent) {
    setWindowTitle(QStringLiteral("Sharpen"));
    _exit = 1;
    auto* form = new QFormLayout;
    // Sharpness ranges from 7 to 15 and starts at 11.
    newWidth = Spin("newWidth", 7, 15, 11);
    form->addRow(Label("widthLabel", QStringLiteral("Sharpness")), newWidth);
    Arrange(form, MakeButtons(false));
}

// The chosen sharpness reaches the plan only through Confirm.
void DialogKXOSharpen::Confirm() { _sh = newWidth->value(); }

kxdlg::Plan DialogKXOSharpen::Steps() const { return {{KXOP_SHARPEN, {{"SHARPNESS", kxown::Int(_sh)}}}}; }
