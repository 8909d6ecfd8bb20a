/*
 * The control-pad settings editor and its value dialogs. DialogKXPreferences loads a named pad
 * into prefs and lists its sections. Modify picks a small dialog by the section's editor kind
 * (switch, choice, number, area, colour, module, file or text), stores an accepted value back into
 * prefs and refills the list. Each value dialog builds on DialogCPValue's frame: name and
 * description captions, a body layout that the subclass fills, and OK/Cancel buttons that set
 * _exit to 0 or 1. Saving writes the global pad first when asked, then the user's pad, and closes
 * only when every write succeeded.
 */
#include "DialogSettings.h"

#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "DialogAreaSelect.h"
#include "DialogSettingsColour.h"
#include "UiServices.h"
#include "core/asciicase.h"
#include "core/catalogue.h"
#include "core/controlpad.h"
#include "core/gfxbuffer.h"
#include "core/kxapp.h"
#include "core/kxclass.h"
#include "core/object.h"
#include "core/operator.h"

namespace {

// qs and ss convert between QString and UTF-8 std::string; fs instead uses QFile::encodeName, the
// local file-name encoding, for paths handed to the core.
QString qs(const std::string& s) { return QString::fromUtf8(s.c_str()); }
std::string ss(const QString& s) { return s.toUtf8().toStdString(); }
std::string fs(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Puts the caption in column 0 and a wrapping text label in column 1 of the given row, and returns
// the text label so the caller can change it later.
QLabel* captioned(QGridLayout* g, int row, const QString& caption, const QString& text, QWidget* parent) {
    g->addWidget(new QLabel(caption, parent), row, 0);
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setMinimumWidth(260);
    g->addWidget(l, row, 1);
    return l;
}

// QSpinBox holds int, so a long is saturated rather than truncated: on a 64-bit long, 5000000000
// becomes INT_MAX and -5000000000 becomes INT_MIN.
int clampInt(long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }

}  // namespace

// ------------------------------------------------------------ value editors

DialogCPValue::DialogCPValue(const QString& key, const QString& description, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select Value"));
    auto* v = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    labelName = captioned(g, 0, QStringLiteral("Name"), key, this);
    labelDescription = captioned(g, 1, QStringLiteral("Description"), description, this);
    v->addLayout(g);
    // body sits between the captions and the buttons; each subclass adds its own control here.
    body = new QVBoxLayout;
    v->addLayout(body);
    buttonOK = new QPushButton(QStringLiteral("OK"), this);
    buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttonOK->setDefault(true);
    auto* h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(buttonOK);
    h->addWidget(buttonCancel);
    v->addLayout(h);
    // Callers read _exit rather than the exec result, so it is set before accept or reject closes
    // the dialog.
    connect(buttonOK, &QPushButton::clicked, this, [this] {
        _exit = 0;
        accept();
    });
    connect(buttonCancel, &QPushButton::clicked, this, [this] {
        _exit = 1;
        reject();
    });
}

DialogCPBool::DialogCPBool(bool on, const QString& key, const QString& description, QWidget* parent)
    : DialogCPValue(key, description, parent) {
    checkBoxSwitch = new QCheckBox(QStringLiteral("Switch Selection"), this);
    checkBoxSwitch->setChecked(on);
    body->addWidget(checkBoxSwitch);
}

bool DialogCPBool::_result() const { return checkBoxSwitch->isChecked(); }

DialogCPSlider::DialogCPSlider(long min, long max, long value, const QString& key, const QString& description,
                               QWidget* parent)
    : DialogCPValue(key, description, parent) {
    numericUpDown = new QSpinBox(this);
    // A value outside the limits starts at the nearer limit.
    numericUpDown->setRange(clampInt(min), clampInt(max < min ? min : max));
    numericUpDown->setValue(clampInt(value));
    // The labels show the unclamped long limits, so beyond the int range they can differ from what
    // the spin box allows.
    labelMin = new QLabel(QString::number(min), this);
    labelMax = new QLabel(QString::number(max), this);
    auto* h = new QHBoxLayout;
    h->addWidget(labelMin);
    h->addWidget(numericUpDown, 1);
    h->addWidget(labelMax);
    body->addLayout(h);
}

long DialogCPSlider::_result() const { return numericUpDown->value(); }

DialogCPString::DialogCPString(const QString& min, const QString& max, const QString& text, const QString& key,
                               const QString& description, const QString& mask, const QString& type, QWidget* parent)
    : DialogCPValue(key, description, parent) {
    textBoxValue = new QLineEdit(text, this);
    textBoxValue->setMinimumWidth(320);
    body->addWidget(textBoxValue);
    auto* g = new QGridLayout;
    labelMinLen = captioned(g, 0, QStringLiteral("MinLen"), min, this);
    labelMaxLen = captioned(g, 1, QStringLiteral("MaxLen"), max, this);
    labelMask = captioned(g, 2, QStringLiteral("Mask"), mask, this);
    labelType = captioned(g, 3, QStringLiteral("Type"), type, this);
    body->addLayout(g);
}

QString DialogCPString::_result() const { return textBoxValue->text(); }

DialogCPListView::DialogCPListView(const QStringList& choices, int position, const QString& key,
                                   const QString& description, QWidget* parent)
    : DialogCPValue(key, description, parent) {
    listViewChoices = new QListWidget(this);
    listViewChoices->addItems(choices);
    // An out-of-range position selects no row, and then _result returns an empty string unless the
    // user picks one.
    if (position >= 0 && position < choices.size()) listViewChoices->setCurrentRow(position);
    body->addWidget(listViewChoices);
    // A double-click acts as a click on OK.
    connect(listViewChoices, &QListWidget::itemDoubleClicked, buttonOK, &QPushButton::click);
}

QString DialogCPListView::_result() const {
    return listViewChoices->currentItem() ? listViewChoices->currentItem()->text() : QString();
}

// ----------------------------------------------------------- module chooser

DialogKXModuleList::DialogKXModuleList(const KXBrowserDirs& dirs, bool operators, const QString& current,
                                       QWidget* parent)
    : QDialog(parent), lib(KX_MakeLibrary(dirs)), ops(operators) {
    // The module list comes from a library made on dirs for this dialog alone, not from a caller's
    // library.
    setWindowTitle(QStringLiteral("Select KX Module"));
    listBoxModules = new QListWidget(this);
    listBoxModules->setMinimumSize(200, 280);
    auto* g = new QGridLayout;
    labelInfo = captioned(g, 0, QStringLiteral("Info:"), QStringLiteral("No Info."), this);
    labelFlags = captioned(g, 1, QStringLiteral("Flags:"), QStringLiteral("No Info."), this);
    buttonOK = new QPushButton(QStringLiteral("OK"), this);
    buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* right = new QVBoxLayout;
    right->addLayout(g);
    right->addStretch();
    auto* b = new QHBoxLayout;
    b->addStretch();
    b->addWidget(buttonOK);
    b->addWidget(buttonCancel);
    right->addLayout(b);
    auto* h = new QHBoxLayout(this);
    h->addWidget(listBoxModules);
    h->addLayout(right);

    // Readers and writers: device readers are no format modules here.
    listBoxModules->addItems(ops ? KX_OperatorNames(lib.get()) : KX_ObjectNames(lib.get(), 2));
    // Connected before the initial selection below, so preselecting a row already fills the Info
    // and Flags labels.
    connect(listBoxModules, &QListWidget::currentRowChanged, this, [this] { selected(); });
    connect(listBoxModules, &QListWidget::itemDoubleClicked, buttonOK, &QPushButton::click);
    connect(buttonOK, &QPushButton::clicked, this, [this] {
        // lastsel changes only when a row is current; otherwise it keeps its earlier value.
        if (listBoxModules->currentItem()) lastsel = listBoxModules->currentItem()->text();
        _exit = 0;
        accept();
    });
    connect(buttonCancel, &QPushButton::clicked, this, [this] {
        _exit = 1;
        reject();
    });
    // Row 0 is selected first; an exact match of current then overrides it, and an empty or
    // unknown current keeps row 0.
    if (listBoxModules->count()) listBoxModules->setCurrentRow(0);
    const auto found = listBoxModules->findItems(current, Qt::MatchExactly);
    if (!current.isEmpty() && !found.isEmpty()) listBoxModules->setCurrentItem(found.first());
}

DialogKXModuleList::~DialogKXModuleList() = default;

// Looks the current name up again in the library; a name it does not find leaves both labels
// unchanged.
void DialogKXModuleList::selected() {
    const QListWidgetItem* it = listBoxModules->currentItem();
    if (!it) return;
    if (ops) {
        if (const KXOperator* op = KX_OperatorNamed(lib.get(), it->text())) {
            labelInfo->setText(QString::fromLatin1(op->Description));
            labelFlags->setText(KX_OperatorFlags(op));
        }
    } else if (const KXObject* o = KX_ObjectNamed(lib.get(), 2, it->text())) {
        labelInfo->setText(QString::fromLatin1(o->FormatName));
        labelFlags->setText(KX_ObjectFlags(o));
    }
}

// ------------------------------------------------------------------ editor

DialogKXPreferences::DialogKXPreferences(const KXBrowserDirs& d, UiServices* u, QWidget* parent)
    : QDialog(parent), dirs(d), ui(u) {
    setWindowTitle(QStringLiteral("Kaxon5 Preferences (.cpinfo)"));
    listBoxSections = new QListWidget(this);
    listBoxSections->setMinimumSize(360, 300);
    buttonModify = new QPushButton(QStringLiteral("Modify"), this);
    buttonDisable = new QPushButton(QStringLiteral("Disable"), this);
    buttonSaveUser = new QPushButton(QStringLiteral("Save User"), this);
    buttonSaveGlobal = new QPushButton(QStringLiteral("Save Global"), this);
    buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    checkBoxReference = new QCheckBox(QStringLiteral("Use loaded graphics as reference"), this);
    checkBoxReference->setChecked(true);
    auto* v = new QVBoxLayout(this);
    v->addWidget(listBoxSections, 1);
    v->addWidget(checkBoxReference);
    auto* h = new QHBoxLayout;
    for (QPushButton* b : {buttonModify, buttonDisable}) h->addWidget(b);
    h->addStretch();
    for (QPushButton* b : {buttonSaveUser, buttonSaveGlobal, buttonCancel}) h->addWidget(b);
    v->addLayout(h);

    connect(listBoxSections, &QListWidget::itemDoubleClicked, this, [this] { Modify(); });
    connect(buttonModify, &QPushButton::clicked, this, [this] { Modify(); });
    connect(buttonDisable, &QPushButton::clicked, this, [this] { DisableSelected(); });
    connect(buttonSaveUser, &QPushButton::clicked, this, [this] { save(false); });
    connect(buttonSaveGlobal, &QPushButton::clicked, this, [this] { save(true); });
    connect(buttonCancel, &QPushButton::clicked, this, [this] {
        _exit = 1;
        reject();
    });
}

DialogKXPreferences::~DialogKXPreferences() = default;

// Made on first use only (the area dialog needs it) and reused on later calls.
KXClass* DialogKXPreferences::library() {
    if (!lib) lib = KX_MakeLibrary(dirs);
    return lib.get();
}

// The bool argument is ignored; the area values are kept and replaced by editArea after a
// successful selection.
void DialogKXPreferences::Prepare(const QString& name, KX_GfxBuffer* img, bool, long left, long top, long width,
                                  long height) {
    image = img;
    areaL = left;
    areaT = top;
    areaW = width;
    areaH = height;
    // Reset so that closing the editor without a successful save reports a cancel.
    _exit = 1;
    prefs.Load(ss(name), fs(dirs.settings), fs(dirs.archive));
    // Without a schema the pad was released: saving now would delete the
    // user's pad (and the global one), so nothing can be saved or edited.
    const bool editable = prefs.HasSchema();
    for (QPushButton* b : {buttonModify, buttonDisable, buttonSaveUser, buttonSaveGlobal}) b->setEnabled(editable);
    // Without an image the reference box is off and hidden, so editArea does nothing and
    // editColour never opens the picker.
    if (!image) {
        checkBoxReference->setChecked(false);
        checkBoxReference->hide();
    }
    fill(0);
}

// Returns 0 only when save() succeeded; otherwise 1.
int DialogKXPreferences::ShowDialogP(const QString& name, KX_GfxBuffer* img, bool area, long left, long top,
                                     long width, long height) {
    Prepare(name, img, area, left, top, width, height);
    run(this);
    return _exit;
}

// The requested row is clamped: row 5 with three sections selects row 2, and an empty list selects
// nothing.
void DialogKXPreferences::fill(int row) {
    listBoxSections->clear();
    for (const CPSection& s : prefs.Sections()) listBoxSections->addItem(qs(s.display));
    if (listBoxSections->count()) listBoxSections->setCurrentRow(qBound(0, row, listBoxSections->count() - 1));
}

// Out-of-range or absent selections are ignored; fill(row) keeps the same row selected after the
// list is rebuilt.
void DialogKXPreferences::DisableSelected() {
    const int row = listBoxSections->currentRow();
    if (row < 0 || size_t(row) >= prefs.Sections().size()) return;
    prefs.Disable(size_t(row));
    fill(row);
}

void DialogKXPreferences::save(bool global) {
    if (!prefs.HasSchema()) return;
    QStringList failed;
    // The global pad first: once it holds the keys in force, the user's
    // "*KEY" lines have nothing left to switch off.
    if (global) {
        // Only a successful global write marks the shipped values as in force before the user's
        // pad is written.
        if (prefs.SaveTo(fs(dirs.archive), true))
            prefs.InForceShipped();
        else
            failed << dirs.archive;
    }
    // The user's pad is written even when the global write failed; both failures are collected for
    // one message.
    if (!prefs.SaveTo(fs(dirs.settings))) failed << dirs.settings;
    if (!failed.isEmpty()) {
        // The editor stays open: the user can save elsewhere or cancel.
        if (ui)
            ui->Message(this, QStringLiteral("Kaxon5 Error"),
                        QStringLiteral("Could not save the settings file %1 in\n%2")
                            .arg(qs(prefs.Name()) + QStringLiteral(".controlpad"), failed.join(QLatin1Char('\n'))),
                        UiServices::Icon::Critical);
        return;
    }
    _exit = 0;
    accept();
}

void DialogKXPreferences::Modify() {
    const int row = listBoxSections->currentRow();
    if (row < 0 || size_t(row) >= prefs.Sections().size()) return;
    const size_t i = size_t(row);
    // Taken by value, so the section stays as it was when the editors below change prefs.
    const CPSection s = prefs.Sections()[i];
    switch (KXPrefsModel::EditorFor(s)) {
    case CPEditor::None:
        return;
    case CPEditor::Switch: {
        const bool was = prefs.IsOn(s);
        DialogCPBool d(was, qs(s.key), qs(s.description), this);
        run(&d);
        if (d._exit) break;
        // Only a change of state is stored; OK with the box unchanged stores nothing.
        if (d._result() && !was)
            prefs.SwitchOn(i);
        else if (!d._result() && was)
            prefs.Disable(i);
        break;
    }
    case CPEditor::Choice: {
        QStringList choices;
        for (const std::string& c : KXSUP_MaskChoices(s.mask)) choices << qs(c);
        const std::string current = prefs.CurrentValue(s);
        // The current value is matched without regard to ASCII case, e.g. "yes" selects "YES"; no
        // match leaves the first choice selected.
        int pos = 0;
        for (int k = 0; k < choices.size(); ++k)
            if (KXSUP_AsciiCaseCompare(ss(choices[k]).c_str(), current.c_str()) == 0) {
                pos = k;
                break;
            }
        DialogCPListView d(choices, pos, qs(s.key), qs(s.description), this);
        run(&d);
        // A cancel, or OK with no row selected, stores nothing.
        if (!d._exit && d.listViewChoices->currentItem()) prefs.Store(i, ss(d._result()));
        break;
    }
    case CPEditor::Integer:
        editNumber(i);
        break;
    case CPEditor::Area:
        // The text editor follows the area dialog in every case, so the value can still be typed
        // or adjusted when there is no image or the reference box is off.
        editArea(i);
        editText(i);
        break;
    case CPEditor::Colour:
        editColour(i);
        break;
    case CPEditor::Module: {
        // The mask "_KXOPERATOR" lists operators; any other mask lists the format modules.
        const bool operators = KXSUP_AsciiCaseCompare(s.mask.c_str(), "_KXOPERATOR") == 0;
        DialogKXModuleList d(dirs, operators, qs(prefs.CurrentValue(s)), this);
        run(&d);
        if (!d._exit && !d.lastsel.isEmpty()) prefs.Store(i, ss(d.lastsel));
        break;
    }
    case CPEditor::File:
        editFile(i);
        break;
    case CPEditor::Text:
        editText(i);
        break;
    }
    // Every editor ends here, so the list shows the new values with the same row selected.
    fill(row);
}

bool DialogKXPreferences::editNumber(size_t i) {
    const CPSection s = prefs.Sections()[i];
    long min = 0, max = 0;
    // Limits fills min and max from the section; the slider clamps the current number into them.
    KXPrefsModel::Limits(s, &min, &max);
    DialogCPSlider d(min, max, prefs.NumberValue(s), qs(s.key), qs(s.description), this);
    run(&d);
    if (d._exit) return false;
    // Stored as plain decimal text, e.g. -12 becomes "-12".
    prefs.Store(i, std::to_string(d._result()));
    return true;
}

bool DialogKXPreferences::editText(size_t i) {
    const CPSection s = prefs.Sections()[i];
    DialogCPString d(qs(s.min), qs(s.max), qs(prefs.CurrentValue(s)), qs(s.key), qs(s.description), qs(s.mask),
                     qs(s.type), this);
    run(&d);
    if (d._exit) return false;
    prefs.Store(i, ss(d._result()));
    return true;
}

void DialogKXPreferences::editArea(size_t i) {
    // Needs both an image and the reference box; otherwise only the text editor that Modify opens
    // next runs.
    if (!image || !checkBoxReference->isChecked()) return;
    // The area dialog shows a palette picture as a true-colour copy would
    // look and reduces a thin one before it converts it: a whole 24-bit copy
    // first would cost three bytes a pixel for the same rectangle.
    DialogAreaSelect d(library(), this);
    d.Prepare(image);
    run(&d);
    if (!d._exit) {
        // Only the rectangle is kept; the converted picture is freed at once.
        KXSUP_FreeGfxBuffer(d.TakeResult());
        areaL = d.numL;
        areaT = d.numT;
        areaW = d.numW;
        areaH = d.numH;
        // A rectangle covering the whole image stores nothing, e.g. 0,0,640,480 on a 640x480
        // image, so the value keeps what it had; otherwise it is stored as "L,T,W,H", e.g.
        // "10,20,100,50".
        const bool whole = areaL == 0 && areaT == 0 && areaW == long(image->Width) && areaH == long(image->Height);
        if (!whole)
            prefs.Store(i, std::to_string(areaL) + "," + std::to_string(areaT) + "," + std::to_string(areaW) + "," +
                               std::to_string(areaH));
    }
}

void DialogKXPreferences::editColour(size_t i) {
    const CPSection s = prefs.Sections()[i];
    const bool index = KXSUP_AsciiCaseCompare(s.type.c_str(), "COLOR_IDX") == 0;
    // Two lowercase hex digits of the low byte, e.g. 5 gives "05" and 300 gives "2c".
    auto hex = [](unsigned v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')); };
    // r 255, g 128, b 0 give "0xff8000"; COLOR_RGB0 appends "00" (giving "0xff800000") and
    // COLOR_RGBA appends "ff" (giving "0xff8000ff").
    auto storeRgb = [&](unsigned r, unsigned g, unsigned b) {
        QString v = QStringLiteral("0x") + hex(r) + hex(g) + hex(b);
        if (KXSUP_AsciiCaseCompare(s.type.c_str(), "COLOR_RGB0") == 0)
            v += hex(0);
        else if (KXSUP_AsciiCaseCompare(s.type.c_str(), "COLOR_RGBA") == 0)
            v += hex(255);
        prefs.Store(i, ss(v));
    };
    // Index colours are picked only from a palette image of at most 8 bits, and RGB colours only
    // from a deeper one; any other combination falls through to the plain editors.
    const bool picker = image && checkBoxReference->isChecked() &&
                        (index ? image->ColorDepth <= 8 : image->ColorDepth > 8);
    if (picker) {
        DialogCPColor d(dirs, this);
        d.Prepare(image, false);
        run(&d);
        if (!d._exit) {
            if (index)
                prefs.Store(i, std::to_string(d._I));
            else
                storeRgb(unsigned(d._R), unsigned(d._G), unsigned(d._B));
        }
        return;  // after the picker no further editor opens
    }
    // Without the picker, an index colour is edited as a number within the section's limits.
    if (index) {
        editNumber(i);
        return;
    }
    QColor c;
    // The system colour dialog comes first; whether or not a colour was chosen, the text editor
    // then opens to refine or type the value.
    if (ui && ui->PickColour(this, c)) storeRgb(unsigned(c.red()), unsigned(c.green()), unsigned(c.blue()));
    editText(i);
}

void DialogKXPreferences::editFile(size_t i) {
    const CPSection s = prefs.Sections()[i];
    auto mask = [&s](const char* m) { return KXSUP_AsciiCaseCompare(s.mask.c_str(), m) == 0; };
    // Only the four pad masks restrict the file filter to .controlpad files and give a starting
    // folder when no value is set.
    const bool pads = mask("_FILE_ENV") || mask("_FILE_ENVARC") || mask("_FILE_ENV_SUB") || mask("_FILE_ENVARC_SUB");
    const QString filter = pads ? QStringLiteral("ControlPad Files (*.controlpad)") : QStringLiteral("All Files (*)");
    const QString current = qs(prefs.CurrentValue(s));
    QString dir, file;
    // The current value splits at its last slash: "/a/b/c.controlpad" gives dir "/a/b/" and file
    // "c.controlpad"; with no slash dir stays empty and file is the whole value.
    if (!current.isEmpty()) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        dir = slash >= 0 ? current.left(slash + 1) : QString();
        file = current.mid(slash + 1);
    } else if (pads) {
        // The _SUB masks start in a subfolder named after the pad, inside the settings or the
        // archive folder.
        const QString name = qs(prefs.Name()) + QLatin1Char('/');
        if (mask("_FILE_ENV")) dir = dirs.settings;
        else if (mask("_FILE_ENVARC")) dir = dirs.archive;
        else if (mask("_FILE_ENV_SUB")) dir = dirs.settings + name;
        else dir = dirs.archive + name;
    }
    // A cancelled picker, or no ui, gives an empty name, and nothing is stored.
    const QString chosen = ui ? ui->OpenFileName(this, dir, file, filter) : QString();
    if (!chosen.isEmpty()) prefs.Store(i, ss(chosen));
}
