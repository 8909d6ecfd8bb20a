// Main: the file commands: open (with the platform decoder behind the
// library's readers), save with the save-format lists, import and export
// of the alpha channel.
#include "Main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ActionTable.h"
#include "MainShared.h"
#include "UiServices.h"
#include "core/log.h"
#include "core/writerendings.h"

using kxmain::fileNameOf;
using kxmain::filterFor;

using kxactions::ActionDef;

uint32_t Main::LoadFile(const QString& path) {
    bool hidden = false;
    if (iniload || (app.Settings.HiddenView && checkBoxAutoView->isChecked())) {
        hide();
        hidden = true;
    }
    checkBoxArea->setChecked(false);
    QByteArray name = QFile::encodeName(path);
    uint32_t r = app.LoadFile(name.constData());
    if (r == 0) {
        loadRememberPath = QFileInfo(path).absolutePath();
        shownFile = QFileInfo(path).absoluteFilePath();
        UpdateImageInfo(KX_GetGfxBuffer());
        if (checkBoxAutoView->isChecked()) cmdView();
    }
    if (hidden && !quitRequest) show();
    return r;
}

namespace {

// The picture the platform's decoder reads on this thread, while it reads.
thread_local const char* tDecodingPicture = nullptr;

// The name Qt's TIFF plugin gives its libtiff handles; libtiff puts it
// where a file name would stand.
constexpr char kQtTiffHandleName[] = "foo";

void logDecoderLine(const char* text) {
    if (__kxlib_log_global) __kxlib_log_global->Log(1, "%-16s: '%s'\n", "kaxon5", text);
}

// One line of at most 1023 bytes: the picture, libtiff's module unless it
// is only Qt's handle name, the message. A long name cuts what follows;
// nothing is written past the end.
void logTiffMessage(const char* module, const char* format, va_list args) {
    char text[1024];
    size_t used = 0;
    auto add = [&](const char* part) {
        const int n = snprintf(text + used, sizeof(text) - used, "%s: ", part);
        // snprintf answers the whole length, also for what did not fit.
        if (n > 0) used = std::min(used + size_t(n), sizeof(text) - 1);
    };
    text[0] = 0;
    if (tDecodingPicture) add(tDecodingPicture);
    if (module && *module && strcmp(module, kQtTiffHandleName) != 0) add(module);
    vsnprintf(text + used, sizeof(text) - used, format, args);
    logDecoderLine(text);
}

void logQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toUtf8();
    if (!tDecodingPicture) {
        logDecoderLine(text.constData());
        return;
    }
    logDecoderLine((QByteArray(tDecodingPicture) + ": " + text).constData());
}

}  // namespace

namespace kxmain {

DecoderMessagesToLog::DecoderMessagesToLog(const char* picture)
    : tiffErrors(TIFFSetErrorHandler(logTiffMessage)), tiffWarnings(TIFFSetWarningHandler(logTiffMessage)),
      qtMessages(qInstallMessageHandler(logQtMessage)), outerPicture(tDecodingPicture) {
    tDecodingPicture = picture;
}

DecoderMessagesToLog::~DecoderMessagesToLog() {
    tDecodingPicture = outerPicture;
    qInstallMessageHandler(qtMessages);
    TIFFSetWarningHandler(tiffWarnings);
    TIFFSetErrorHandler(tiffErrors);
}

}  // namespace kxmain

uint32_t Main::DecodeImage(const char* path, KXDecodedImage* image) {
    const kxmain::DecoderMessagesToLog quiet(path);
    QImageReader reader(QFile::decodeName(path));
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull()) return 1;
    image->Format = reader.format().toUpper().toStdString();
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (img.isNull()) return 3;
    image->Width = uint32_t(img.width());
    image->Height = uint32_t(img.height());
    image->Stride = size_t(img.bytesPerLine());
    // ARGB32 is one 32-bit word per pixel: blue, green, red, alpha in memory
    // on this little-endian machine.
    const uchar* bits = img.constBits();
    image->Pixels.assign(bits, bits + img.sizeInBytes());
    return 0;
}

QString Main::startFolder(const QString& own, const QString& other) const {
    // The current picture's folder: the one it was last saved to, else the
    // one it was opened from.
    for (const QString& file : {QFile::decodeName(app.SavedPath.c_str()), shownFile}) {
        if (file.isEmpty()) continue;
        const QString folder = QFileInfo(file).absolutePath();
        if (QDir(folder).exists()) return folder;
    }
    // The remembered folders start as the pictures folder: one that differs
    // was chosen by the user.
    for (const QString& folder : {own, other})
        if (!folder.isEmpty() && folder != picturesDir && QDir(folder).exists()) return folder;
    return QDir(picturesDir).exists() ? picturesDir : QDir::homePath();
}

void Main::cmdOpen() {
    const QString path = ui->OpenFileName(this, startFolder(loadRememberPath, saveRememberPath), loadRememberFile,
                                          QStringLiteral("All Files (*)"));
    if (path.isEmpty() || !mayReplacePicture()) return;
    loadRememberPath = QFileInfo(path).absolutePath();
    loadRememberFile = fileNameOf(path);
    LoadFile(path);
}

// The save-format list offers the writers that are real modules, in
// writer-table order; each item carries its writer-table index.
void Main::fillSaveFormats() {
    formatGuard = true;
    comboBoxFormat->clear();
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    for (int i = 0; kxoWrite && kxoWrite[i]; ++i) {
        bool built = false;
        for (uint32_t r = 0; r < count; ++r)
            if (regs[r].Writer == i) built = KX_IsBuilt(regs[r].ClassName);
        if (built) comboBoxFormat->addItem(QString::fromUtf8(kxoWrite[i]->FormatName), i);
    }
    formatGuard = false;
}

// Selects the list item of a writer-table index; a writer that is not
// offered leaves PNG (or the first offered writer) selected.
void Main::selectWriter(int index) {
    int item = comboBoxFormat->findData(index);
    if (item < 0) item = comboBoxFormat->findData(int(KXWRITER_PNG));
    if (item < 0 && comboBoxFormat->count() > 0) item = 0;
    comboBoxFormat->setCurrentIndex(item);
}

int Main::selectedWriter() const {
    const QVariant v = comboBoxFormat->currentData();
    return v.isValid() ? v.toInt() : -1;
}

namespace {

// The writer-table index of the writer whose usual endings hold ending,
// or -1.
int writerOfEnding(const QString& ending) {
    const QByteArray e = ending.toUtf8();
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    for (uint32_t r = 0; r < count; ++r)
        if (regs[r].Writer >= 0 && KX_WriterHasEnding(regs[r].ClassName, nullptr, e.constData())) return regs[r].Writer;
    return -1;
}

// What follows the last dot of the file name, or empty.
QString endingOf(const QString& path) {
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// The name without its ending ("photo.jpg" -> "photo"); a name that is
// only a dot and an ending (".png") stays.
QString withoutEnding(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace

// Hands the chosen writer and subtype to the bridge and makes the save
// dialog's filter its format's usual endings; returns the first of them
// ("jpg"), the one a name without an ending gets, or empty.
QString Main::chooseWriter() {
    const int format = selectedWriter();
    KX_SetSaveFormat(uint32_t(format < 0 ? 0x7FFFFFFF : format), uint32_t(std::max(0, comboBoxSubFormat->currentIndex())));
    KXObject* w = format < 0 ? nullptr : KX_GetSaveFormat(uint32_t(format));
    char ext[64] = {};
    if (!w || w->GetExtension(ext) != 0 || !ext[0]) return QString();
    const KXFormatReg* reg = KX_FindWriterReg(format);
    QStringList endings;
    for (const std::string& e : KX_WriterEndings(reg ? reg->ClassName : nullptr, ext)) endings << QString::fromStdString(e);
    if (endings.isEmpty()) return QString();
    saveFilter = filterFor(comboBoxFormat->currentText(), endings);
    return endings.constFirst();
}

// A name without an ending gets the writer's usual one.
QString Main::withExtension(const QString& path, const QString& ext) const {
    if (ext.isEmpty() || fileNameOf(path).contains(QLatin1Char('.'))) return path;
    return path + QLatin1Char('.') + ext;
}

// Save As proposes the current picture under its own name (the one it was
// opened as, or last saved as) with the chosen writer's usual ending, in
// the folder it was last saved to, else the one it came from. A picture
// without a file (from the clipboard, a grab or a scan, also once an undo
// has brought back a step of it) gets the last save's folder and no name.
// The last save's name belongs to whatever picture was saved then:
// proposing it would put another picture one click from being overwritten.
void Main::saveProposal(const QString& ext, QString* folder, QString* name) const {
    const bool noFile = app.IsVirtual || app.LastFile.empty();
    *folder = noFile ? startFolder(saveRememberPath, loadRememberPath) : startFolder(loadRememberPath, saveRememberPath);
    name->clear();
    if (noFile) return;
    const QString base = withoutEnding(QFile::decodeName(app.LastFile.c_str()));
    *name = ext.isEmpty() ? base : base + QLatin1Char('.') + ext;
}

// A typed name that ends in another writer's usual ending would hold the
// chosen format under a name that says otherwise: the user saves in the
// format the ending names (when that writer is offered), or changes the
// ending to the chosen writer's and sees the name in the save dialog again.
Main::EndingChoice Main::askEnding(const QString& path, int owner, const QString& ext) {
    const int item = comboBoxFormat->findData(owner);
    const KXFormatReg* reg = KX_FindWriterReg(owner);
    const QString ownerName = item >= 0 ? comboBoxFormat->itemText(item) : QString::fromUtf8(reg ? reg->FormatName : "");
    const QString text = QStringLiteral("\"%1\" ends in .%2, the ending of %3 files, but the chosen format is %4.")
                             .arg(fileNameOf(path), endingOf(path), ownerName, comboBoxFormat->currentText());
    QMessageBox box(QMessageBox::Question, Msg("TXT_KAXON5_REQUEST"), text, QMessageBox::Cancel, this);
    QPushButton* other = item >= 0 ? box.addButton(QStringLiteral("Save as %1").arg(ownerName), QMessageBox::AcceptRole) : nullptr;
    QPushButton* change =
        ext.isEmpty() ? nullptr : box.addButton(QStringLiteral("Change the ending to .%1").arg(ext), QMessageBox::ActionRole);
    if (QPushButton* first = other ? other : change) box.setDefaultButton(first);
    box.setEscapeButton(QMessageBox::Cancel);
    showModal(&box);
    if (other && box.clickedButton() == other) return EndingChoice::OtherWriter;
    if (change && box.clickedButton() == change) return EndingChoice::ChangeEnding;
    return EndingChoice::Cancel;
}

// The save dialog for the chosen writer, starting at folder with name. A
// name without an ending gets the writer's; one whose ending belongs to
// another writer is asked about (askEnding); any other ending stays.
// Empty: cancelled.
QString Main::askSaveName(QString folder, QString name) {
    for (;;) {
        const QString ext = chooseWriter();
        QString path = ui->SaveFileName(this, folder, name, saveFilter);
        if (path.isEmpty()) return path;
        path = withExtension(path, ext);
        const int owner = writerOfEnding(endingOf(path));
        if (owner < 0 || owner == selectedWriter()) return path;
        switch (askEnding(path, owner, ext)) {
        case EndingChoice::OtherWriter:
            selectWriter(owner);
            chooseWriter();
            return path;
        case EndingChoice::ChangeEnding:
            folder = QFileInfo(path).absolutePath();
            name = withoutEnding(fileNameOf(path)) + QLatin1Char('.') + ext;
            break;
        case EndingChoice::Cancel: return QString();
        }
    }
}

bool Main::cmdSave() {
    // Without a picture the dialog would only lead to an error afterwards.
    if (!KX_GetGfxBuffer()) {
        app.ShowResult(KXApp::Outcome::Failed,
                       (Msg("TXT_ERROR_SAVING") + QStringLiteral(": ") + Msg("TXT_NO_FILE_LOADED")).toStdString());
        return false;
    }
    QString folder, name;
    saveProposal(chooseWriter(), &folder, &name);
    // A cancelled dialog changes nothing: the status line and its light
    // keep telling how the last command ended.
    const QString path = askSaveName(folder, name);
    if (path.isEmpty()) return false;
    QByteArray file = QFile::encodeName(path);
    if (app.SaveFile(file.constData(), uint32_t(selectedWriter()), uint32_t(std::max(0, comboBoxSubFormat->currentIndex()))) != 0)
        return false;
    saveRememberPath = QFileInfo(path).absolutePath();
    saveRememberFile = fileNameOf(path);
    return true;
}

void Main::fillSubFormats() {
    comboBoxSubFormat->clear();
    const int format = selectedWriter();
    KXObject* w = format < 0 ? nullptr : KX_GetSaveFormat(uint32_t(format));
    if (!w || !w->SubFormatCount) {
        comboBoxSubFormat->addItem(QString());
        return;
    }
    for (uint32_t i = 0; i < w->SubFormatCount && i < 16; ++i) comboBoxSubFormat->addItem(QString::fromUtf8(w->SubFormatNames[i]));
    comboBoxSubFormat->setCurrentIndex(0);
}

void Main::cmdImportAlpha() {
    if (!KX_GetGfxBuffer()) {
        statusError(KXERR_NOVIEWABLEDATA);
        return;
    }
    const QString path = ui->OpenFileName(this, startFolder(loadRememberPath, saveRememberPath), loadRememberFile,
                                          QStringLiteral("All Files (*)"));
    if (path.isEmpty()) {
        app.ShowResult(KXApp::Outcome::Failed, Text("TXT_ADDALPHA_NO_SOURCE"));
        return;
    }
    std::unique_ptr<KXConfig> cfg(app.MakeOperatorSettings(KXOP_ADDALPHA));
    QByteArray p = QFile::encodeName(path);
    uint32_t err = cfg ? 0u : uint32_t(KXERR_NOMEMORY);
    if (!err) {
        cfg->SetValue("ALPHA_MODE", "SOURCE");
        cfg->SetValue("SCALE_SOURCEGFX", "ON");
        cfg->SetValue("ALPHA_SOURCE", p.constData());
    }
    if (!err) err = app.DoOperation(KX_GetGfxBuffer(), nullptr, KXOP_ADDALPHA, cfg.get());
    if (err) statusError(err);
}

void Main::cmdExportAlpha() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) {
        statusError(KXERR_NOVIEWABLEDATA);
        return;
    }
    const uint32_t kind = KXSUP_AlphaHolds(img);
    if (kind != KXALPHA_CHANNEL8) {
        if (kind == KXALPHA_SINGLECOLOR || kind == KXALPHA_MULTICOLOR) {
            const QString q = Msg("TXT_NO_ALPHA") + "\n" + Msg("TXT_TRANSPARENCY_OK") + "\nConvert graphics to truecolor with Alpha?";
            if (!AskYesNo(KXMessageKind::Request, q.toStdString())) {
                statusError(KXERR_NOVIEWABLEDATA);
                return;
            }
            if (const ActionDef* to24 = kxactions::Find(QStringLiteral("depth.24"))) runAction(*to24);
            img = KX_GetGfxBuffer();
            if (KXSUP_AlphaHolds(img) != KXALPHA_CHANNEL8) return;
        } else {
            ShowMessage(KXMessageKind::Error, Text("TXT_NO_ALPHA"));
            statusError(KXERR_NOVIEWABLEDATA);
            return;
        }
    }
    // No name proposed: the last save's name, or the picture's own, is a
    // picture that the alpha map would overwrite.
    const QString path = askSaveName(startFolder(saveRememberPath, loadRememberPath), QString());
    if (path.isEmpty()) return;
    SetBusyCursor(true);
    app.Status(Text("TXT_SAVING_ALPHA"));
    app.Tasks.Begin();
    SetStatusLight(KXStatusLight::Yellow);
    QByteArray name = QFile::encodeName(path);
    uint32_t err = KX_SaveAlpha(name.constData());
    app.Tasks.End();
    if (!err) app.Status(Text("TXT_DONE"));
    app.ShowResult(err, (Msg("TXT_ERROR_SAVING") + ": " + QString::fromUtf8(KXL_GetErrorString(err))).toStdString());
    SetBusyCursor(false);
}
