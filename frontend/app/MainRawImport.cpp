// Main: the import commands of "Import...": raw pixel data through the raw
// importer and its wizard, camera RAW files through dcraw, and an XMP file
// as the picture's XMP packet. The two image imports load into a device
// reader of their own and make it current only once it has loaded, so a
// cancelled or failed import leaves the shown picture as it was.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QCheckBox>
#include <cstring>

#include "DialogRawImport.h"
#include "Main.h"
#include "MainShared.h"
#include "UiServices.h"
#include "core/catalogue.h"
#include "core/kxbridge.h"

namespace {
// Empty when program can be started as the runner starts it (a name with
// a "/" as it stands, a bare name from PATH); else where it was looked for,
// for "was not found %1".
QString missingProgramPlace(const QByteArray& program) {
    const QString name = QFile::decodeName(program);
    if (!program.contains('/')) {
        if (!QStandardPaths::findExecutable(name).isEmpty()) return QString();
        return QStringLiteral("on the program search path (PATH) under the name \"%1\"").arg(name);
    }
    const QFileInfo file(name);
    if (file.isFile() && file.isExecutable()) return QString();
    if (file.exists()) return QStringLiteral("at %1 (that is not a program that can be run)").arg(name);
    return QStringLiteral("at %1").arg(name);
}
}  // namespace

void Main::cmdImport(const QString& kind) {
    // Shows either dialog; a cancelled one says so and clears the preview.
    auto shownAndCancelled = [this](QDialog* d, const int& exit) {
        showModal(d);
        if (!exit) return false;
        app.ShowResult(KXApp::Outcome::Failed, Text("TXT_ERROR_IMPORTING") + ".");
        UpdatePreview(true);
        return true;
    };
    if (kind == QLatin1String("raw")) {
        DialogKXORAWImport d(ui, app.Library, this);
        d.Prepare(progdir, loadRememberPath);
        if (shownAndCancelled(&d, d._exit)) return;
        importDevice("kxoRAW_Import", kxraw::RawKeys(d), "TXT_IMPORT_RAW", d._loadname);
    } else if (kind == QLatin1String("dcraw")) {
        // The converter's path and time limit come from dcraw's own
        // settings pad, the path checked before anything is asked.
        const KXFormatReg* reg = KX_FindFormatReg("kxoDCRAW");
        const int index = reg ? reg->Device : -1;
        KXObject* device = index >= 0 && index < KX_TableLength(kxoDevRead) ? kxoDevRead[index] : nullptr;
        if (!device || !device->PadPath || !*device->PadPath) return;
        // The user's pad, else the one shipped beside the program, as the
        // module itself reads them.
        KX_ControlPad* pad = nullptr;
        KXSUP_LoadModulePad(device->PadPath, device->PadPathArchive, &pad);
        QByteArray dcraw, timeLimit;
        char* v = nullptr;
        if (pad && KXSUP_FindControlPad(pad, "DCRAW_PATH", &v) && v) dcraw = QByteArray(v);
        if (pad && KXSUP_FindControlPad(pad, "TIME_LIMIT", &v) && v) timeLimit = QByteArray(v);
        KXSUP_FreeControlPad(pad);
        if (dcraw.isEmpty()) {
            ShowMessage(KXMessageKind::Error, Text("TXT_ERROR_NO_CONFIG_DCRAW"));
            return;
        }
        // A converter that is not there would only say "External tool
        // error." once the user has chosen a file.
        if (const QString place = missingProgramPlace(dcraw); !place.isEmpty()) {
            ShowMessage(KXMessageKind::Error, Msg("TXT_ERROR_DCRAW_NOT_FOUND").arg(place).toStdString());
            return;
        }
        DialogKXODCRAW d(ui, this);
        d.Prepare(progdir, loadRememberPath);
        if (shownAndCancelled(&d, d._exit)) return;
        importDevice("kxoDCRAW", kxraw::DcrawKeys(d, dcraw, timeLimit), "TXT_IMPORT_RAW_DCRAW", d._loadname);
    } else if (kind == QLatin1String("xmp")) {
        importXmp();
    }
}

uint32_t Main::importDevice(const char* className, const kxraw::Keys& keys, const char* statusKey, const QString& file) {
    if (!mayReplacePicture()) return KXERR_ABORTED;
    SetBusyCursor(true);
    app.Tasks.Threaded = app.Settings.ThreadedProgress;
    app.Tasks.Begin();
    SetStatusLight(KXStatusLight::Yellow);
    app.Status(Text(statusKey));
    KXObject* device = nullptr;
    app.StoppedSeconds = 0;
    // A converter ended at its time limit says so, not only "External tool
    // error." as for a file it cannot read.
    const uint32_t err = kxraw::LoadDevice(
        app.Library, className, keys, checkBoxMetaLoad->isChecked() ? 1 : 0,
        [this](const std::function<uint32_t()>& call) { return app.RunConverting(call); }, &device);
    app.Tasks.End();
    if (err)
        app.ShowFailure(err, Text("TXT_ERROR_IMPORTING"));
    else
        app.ShowResult(KXApp::Outcome::Done);
    if (!err) {
        checkBoxArea->setChecked(false);
        app.DropArea();
        KX_AdoptReader(device);
        app.ImageReplaced(false);
        app.LastFile = QFile::encodeName(kxmain::fileNameOf(file)).toStdString();
        // No JPEG of the picture's own to transform losslessly.
        shownFile.clear();
        if (!file.isEmpty()) loadRememberPath = QFileInfo(file).absolutePath();
        app.Status(Text("TXT_DONE"));
        UpdatePreview(false);
    }
    SetBusyCursor(false);
    return err;
}

// An XMP file replaces both XMP blocks of the picture's metadata, as the
// second block; the record becomes the picture's own copy first.
void Main::importXmp() {
    uint32_t code = KXERR_NONE;
    auto finish = [this, &code] {
        if (code) app.ShowResult(KXApp::Outcome::Failed, Text("TXT_ERROR") + " " + KXL_GetErrorString(code));
        UpdateMetaStatus();
    };
    if (!KX_GetGfxBuffer()) {
        finish();
        return;
    }
    KXOSpecialInfo* r = editableMetaData(&code);
    if (!r) {
        finish();
        return;
    }
    const QString path =
        ui->OpenFileName(this, loadRememberPath, QStringLiteral("kx5.xmp"), QStringLiteral("XMP Files (*.xmp);;XML Files (*.xml)"));
    if (path.isEmpty()) {
        finish();
        return;
    }
    app.Status(std::string());
    // A file that gives no packet says why, as a failed command does.
    code = KXERR_FILENOTFOUND;
    const QByteArray name = QFile::encodeName(path);
    if (FILE* f = amOpen(name.constData(), "rb")) {
        long size = amSeek(f, 0, SEEK_END) < 0 ? 0 : ftell(f);
        if (size < 0) size = 0;
        // The block's size is a 32-bit field; an empty file gives no block.
        const bool fits = size > 0 && size <= 0x7FFFFFFF;
        auto* block = fits ? static_cast<uint8_t*>(AllocVec(size_t(size), MEMF_ANY)) : nullptr;
        code = !fits ? KXERR_NOVIEWABLEDATA : block ? KXERR_NONE : KXERR_NOMEMORY;
        if (block) {
            if (amSeek(f, 0, SEEK_SET) >= 0 && amRead(f, block, size_t(size)) == size) {
                FreeVec(r->Xmp0);
                FreeVec(r->Xmp1);
                r->Xmp0 = nullptr;
                r->Xmp0Size = 0;
                r->Xmp1 = block;
                r->Xmp1Size = uint32_t(size);
                code = KXERR_NONE;
            } else {
                FreeVec(block);
                code = KXERR_IO;
            }
        }
        amClose(f);
    }
    if (!code) {
        // A changed packet is a change of the picture: closing asks first.
        app.Modified = true;
        app.ShowResult(KXApp::Outcome::Done, Text("TXT_DONE"));
        UpdatePreview(false);
    }
    finish();
}
