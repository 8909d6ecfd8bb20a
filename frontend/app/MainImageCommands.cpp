// Main: running a menu entry (the action table's command or operator with
// its settings, through the core's dispatcher) and the image commands that
// are not a single operator run.
#include "Main.h"

#include <QCheckBox>
#include <QFile>
#include <utility>

#include "ActionTable.h"
#include "AppLinks.h"
#include "DialogMetaDetail.h"
#include "OwnOperator.h"
#include "UiServices.h"

using kxactions::ActionDef;
using kxactions::Cmd;

namespace {
// The two bytes of each of count 16-bit values change places.
void swapPairs(uint8_t* p, uint64_t count) {
    // Swaps bytes 2i and 2i+1 for each i below count, so 2*count bytes are touched. For a 48-bit
    // pixel of three 16-bit samples, count is width*height*3.
    for (uint64_t i = 0; i < count; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}
}  // namespace

// Runs an entry by id only when the action table knows the id, a QAction exists for it and that
// action is enabled. It goes through QAction::trigger, so whatever is connected to the action
// runs. Returns false for an unknown or disabled entry and true once triggered.
bool Main::Trigger(const QString& id) {
    const ActionDef* d = kxactions::Find(id);
    QAction* a = actions.value(id);
    if (!d || !a || !a->isEnabled()) return false;
    a->trigger();
    return true;
}

// Runs a table entry's operator and returns the core's code, with 0 for success. Settings text has
// the form "KEY=value;KEY=value"; each pair becomes one key/value. A value starting with '@' has
// the '@' replaced by EnvArcDir, so "FILE=@x" becomes EnvArcDir followed by "x".
uint32_t Main::runOperatorDef(const ActionDef& d) {
    // Without a current picture nothing is dispatched. The error is shown and also returned, so a
    // chain that calls this stops.
    if (!KX_GetGfxBuffer()) {
        statusError(KXERR_NOVIEWABLEDATA);
        return KXERR_NOVIEWABLEDATA;
    }
    if (d.flags & kxactions::DropAreaFirst) checkBoxArea->setChecked(false);
    // The alpha refusal is asked only for entries without settings. Entries with settings go to
    // the dispatcher without that check.
    if (!d.settings && app.RefuseWithoutAlpha(uint32_t(d.op), KX_GetGfxBuffer())) return KXERR_NEEDALPHA;
    kxown::KeyList keys;
    if (d.settings) {
        // SkipEmptyParts means a trailing or doubled ';' adds no empty pair.
        for (const QString& pair : QString::fromLatin1(d.settings).split(';', Qt::SkipEmptyParts)) {
            const int eq = pair.indexOf('=');
            QString value = pair.mid(eq + 1);
            if (value.startsWith('@')) value = QFile::decodeName(app.EnvArcDir.c_str()) + value.mid(1);
            keys.emplace_back(pair.left(eq).toLatin1(), value.toUtf8());
        }
    }
    // With no settings text, dispatch gets a null key list and passes no settings object to the
    // core.
    uint32_t err = dispatch(uint32_t(d.op), d.settings ? &keys : nullptr);
    // QuietError entries show nothing here, but the code is still returned to the caller.
    if (err && !(d.flags & kxactions::QuietError)) statusError(err);
    return err;
}

// This is the one route by which operators reach the core. With keys, a fresh settings object is
// made for the op and filled. The unique_ptr frees it after DoOperation returns.
uint32_t Main::dispatch(uint32_t op, const kxown::KeyList* keys) {
    // The spy sees every call before it runs, including calls that then fail for lack of memory.
    if (dispatchSpy) dispatchSpy(op, keys);
    std::unique_ptr<KXConfig> cfg;
    if (keys) {
        cfg.reset(app.MakeOperatorSettings(op));
        // If no settings object can be made, the run stops with KXERR_NOMEMORY before DoOperation
        // is reached.
        if (!cfg) return KXERR_NOMEMORY;
        // SetValue's result is not an error code (1 means stored).
        for (const auto& [key, value] : *keys) cfg->SetValue(key.constData(), value.constData());
    }
    // cfg.get() is null when no keys were given.
    return app.DoOperation(KX_GetGfxBuffer(), nullptr, op, cfg.get());
}

// Maps a table entry's command to its handler. For each command, the entry's arg text carries that
// handler's parameter and is parsed here.
void Main::runAction(const ActionDef& d) {
    switch (d.cmd) {
    case Cmd::None: break;
    case Cmd::Operator: runOperatorDef(d); break;
    case Cmd::Chain: {
        // One undo step, and one change: a step that fails takes back the
        // steps before it.
        app.BeginCommand();
        uint32_t err = runOperatorDef(d);
        if (err == 0) {
            // Only the steps after the first run with UndoSkip set. It is cleared again before
            // EndCommand.
            app.UndoSkip = true;
            for (const QString& id : QString::fromLatin1(d.arg).split(';', Qt::SkipEmptyParts)) {
                const ActionDef* next = kxactions::Find(id);
                // An Operator entry's error ends the chain. Other commands run through runAction
                // and leave err unchanged, so they never stop it. An id the table does not know is
                // skipped.
                if (next && next->cmd == Cmd::Operator) err = runOperatorDef(*next);
                else if (next) runAction(*next);
                if (err) break;
            }
            app.UndoSkip = false;
        }
        // EndCommand receives the first failing code, or 0 when every operator step succeeded.
        app.EndCommand(err);
        break;
    }
    case Cmd::Dither: {
        // arg reads "depth,mode", so "8,2" calls cmdDither(8, 2). A missing or non-numeric part
        // becomes 0.
        const QStringList parts = QString::fromLatin1(d.arg).split(',');
        cmdDither(parts.value(0).toInt(), parts.value(1).toInt());
        break;
    }
    case Cmd::DiaShow: cmdDiaShow(); break;
    case Cmd::Open: cmdOpen(); break;
    case Cmd::SaveAs: cmdSave(); break;
    case Cmd::Exit: cmdExit(); break;
    case Cmd::ImportAlpha: cmdImportAlpha(); break;
    case Cmd::ExportAlpha: cmdExportAlpha(); break;
    case Cmd::InfoNote: ShowMessage(KXMessageKind::Info, Text(d.arg)); break;
    case Cmd::Undo: cmdUndo(); break;
    case Cmd::View: cmdView(); break;
    case Cmd::FixOrientation: cmdFixOrientation(); break;
    case Cmd::IncreasePaletteDepth: cmdIncreasePaletteDepth(); break;
    case Cmd::EndianSwap: cmdEndianSwap(); break;
    case Cmd::StripHamEhb: cmdStripHamEhb(); break;
    case Cmd::StripMeta: cmdStripMeta(); break;
    case Cmd::ApplyStripIcc: cmdApplyStripIcc(); break;
    case Cmd::ProgramSettings: cmdProgramSettings(); break;
    // arg is a path under progdir, so "help.html" opens progdir + "/help.html".
    case Cmd::HelpFile: openDocument(QUrl::fromLocalFile(progdir + QLatin1Char('/') + QLatin1String(d.arg))); break;
    case Cmd::HelpUrl: {
        static const char* const links[] = {kxlinks::kOnlineManual, kxlinks::kAddOns, kxlinks::kSupport, kxlinks::kAuthor};
        // arg picks one of the four links by index. Non-numeric text reads as 0 and opens the
        // first link; numbers outside 0..3 open nothing.
        const int i = QString::fromLatin1(d.arg).toInt();
        if (i >= 0 && i < 4) openDocument(QUrl(QString::fromLatin1(links[i])));
        break;
    }
    case Cmd::ViewLog: cmdViewLog(); break;
    case Cmd::About: cmdAbout(); break;
    case Cmd::GfxInfo: cmdGfxInfo(); break;
    case Cmd::InstanceInfo: cmdInstanceInfo(); break;
    case Cmd::OperatorList: cmdOperatorList(); break;
    case Cmd::OperatorDefaults: cmdModuleDefaults(false); break;
    case Cmd::ObjectDefaults: cmdModuleDefaults(true); break;
    case Cmd::ColourBrowser: cmdColourBrowser(); break;
    case Cmd::CheckUpdate: cmdCheckUpdate(); break;
    case Cmd::OpenClip: cmdOpenFromClipboard(); break;
    case Cmd::SaveClip: cmdCopy(); break;
    case Cmd::CopyAlpha: cmdCopyAlpha(); break;
    case Cmd::Paste: cmdPaste(); break;
    case Cmd::PrinterSetup: cmdPrinterSetup(); break;
    case Cmd::PrintPreview: cmdPrint(true); break;
    case Cmd::Print: cmdPrint(false); break;
    // Only the arg "camera" passes true; any other text passes false.
    case Cmd::Acquire: cmdAcquire(QLatin1String(d.arg) == QLatin1String("camera")); break;
    case Cmd::Mark: cmdMark(); break;
    case Cmd::AreaCut: cmdAreaCommand(false); break;
    case Cmd::AreaCrop: cmdAreaCommand(true); break;
    case Cmd::ShapeArea: {
        const QLatin1String arg(d.arg);
        // "crop" maps to 0, "cut" to 1, and any other arg to 2.
        cmdShapeArea(arg == QLatin1String("crop") ? 0 : arg == QLatin1String("cut") ? 1 : 2);
        break;
    }
    case Cmd::Dialog: cmdDialog(d); break;
    case Cmd::Import: cmdImport(QString::fromLatin1(d.arg)); break;
    case Cmd::Colour: cmdColour(d.arg); break;
    case Cmd::ShowMeta: cmdShowMeta(); break;
    }
}

void Main::cmdUndo() {
    app.Undo();
}

void Main::cmdDither(int depth, int mode) {
    if (!KX_GetGfxBuffer()) {
        statusError(KXERR_NOVIEWABLEDATA);
        return;
    }
    if (uint32_t err = app.Dither24Bit(depth, mode)) statusError(err);
}

void Main::cmdFixOrientation() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) {
        ShowMessage(KXMessageKind::Info, Text("TXT_NO_FILE_LOADED"));
        return;
    }
    KXOSpecialInfo* meta = KX_GetMetaData();
    // The repair runs only when auto-rotate and metadata loading are both ticked and the
    // orientation is above 1. The message says "no metadata" only when there is no record, so an
    // unticked box with metadata reports "no need".
    if (!checkBoxRotate->isChecked() || !checkBoxMetaLoad->isChecked() || !meta || meta->Orientation <= 1) {
        // Nothing to do, said as every command that finds nothing to do says it.
        app.ShowResult(KXApp::Outcome::Failed, Text(meta ? "TXT_AUTOROTATE_NO_NEED" : "TXT_AUTOROTATE_NO_METADATA"));
        return;
    }
    // ForOrientation splits the EXIF value into a turn in degrees and a left-to-right flip. The
    // turn runs first, then the flip, and only if the turn succeeded.
    const kxown::OrientationStep step = kxown::ForOrientation(meta->Orientation);
    // One undo step for the whole repair, whatever "UnDo active" says; a
    // flip that fails takes the turn back.
    app.BeginCommand();
    // This single mark is taken before UndoSkip is set around the dispatches. It is kept only if
    // ChangeCount moved.
    const KXApp::UndoMark mark = app.AddUndoStep(img);
    const uint64_t changes = app.ChangeCount;
    app.UndoSkip = true;
    uint32_t err = 0;
    if (step.degrees) {
        const kxown::KeyList keys{{"DEGREES", kxown::Int(step.degrees)}};
        err = dispatch(KXOP_ROTATE, &keys);
    }
    if (!err && step.flip) err = dispatch(KXOP_LEFTTORIGHT, nullptr);
    app.UndoSkip = false;
    // An unchanged ChangeCount means neither dispatch changed the picture, so the step is dropped
    // instead of kept.
    if (app.ChangeCount != changes) app.KeepUndoStep(mark);
    else app.DropUndoStep(mark);
    // A nonzero EndCommand result is shown, and the metadata keeps its old orientation.
    if (app.EndCommand(err)) {
        statusError(err);
        return;
    }
    // The record is fetched again after unlinking instead of reusing meta from above.
    if (!KX_IsUnlinkedMetaData()) KX_UnLinkMetaData();
    KXOSpecialInfo* m = KX_GetMetaData();
    if (!m) return;
    // The EXIF block says upright too, or every other viewer turns the saved
    // pixels again.
    if (KX_ExifSetOrientation(m, 1)) statusError(KXERR_NOMEMORY);
    // The record also says 1, so a second run stops at the check above with "no need".
    m->Orientation = 1;
}

// Raises a palette picture's depth by one bit, so 4 becomes 5. Truecolour (above 8) and depth 8
// are refused, each with its own message.
void Main::cmdIncreasePaletteDepth() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) return;
    if (img->ColorDepth > 8) {
        ShowMessage(KXMessageKind::Error, Text("TXT_ERROR_PALETTE_TRUECOLOR_DEPTH"));
        return;
    }
    if (img->ColorDepth == 8) {
        ShowMessage(KXMessageKind::Error, Text("TXT_ERROR_PALETTE_MAX_DEPTH"));
        return;
    }
    // Bit planes hold exactly ColorDepth planes, and HAM/EHB pixels mean
    // something else at another depth: raising the depth would misread them.
    if (img->Type != ONEPLANE || IsHamBuffer(img) || IsEhbBuffer(img)) {
        statusError(KXERR_NOTSUPPORTED);
        return;
    }
    // Only the depth number grows; the pixel data is not rewritten.
    ++img->ColorDepth;
    // Changed in place: closing asks before the change is lost.
    app.Modified = true;
    UpdateImageInfo(img);
}

// Reverses the byte order of every 16-bit sample of a 48-bit one-plane picture, and of a 16-bit
// alpha channel if there is one.
void Main::cmdEndianSwap() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) {
        statusError(KXERR_NOVIEWABLEDATA);
        return;
    }
    if (img->PixelBits != 48 || img->Type != ONEPLANE) {
        ShowMessage(KXMessageKind::Error, Text("TXT_ERROR_NOT_HDR"));
        return;
    }
    // There are three 16-bit samples per pixel, so a 100 x 50 picture has 15000 samples, or 30000
    // bytes.
    const uint64_t samples = uint64_t(img->Width) * img->Height * 3;
    // The swap needs a buffer of at least samples*2 bytes. A missing or smaller buffer leaves the
    // pixels as they are.
    if (img->Data && img->BufferSize >= samples * 2) {
        swapPairs(img->Data, samples);
    }
    if (KXSUP_AlphaHolds(img) == KXALPHA_CHANNEL16 && img->AlphaData) {
        // There is one 16-bit alpha value per pixel, so the count is width*height.
        swapPairs(KXSUP_AlphaBytes(img), uint64_t(img->Width) * img->Height);
    }
    app.Modified = true;
    app.ShowResult(KXApp::Outcome::Done, Text("TXT_DONE"));
    UpdatePreview(false);
}

// Clears the HAM and EHB bits from both the view mode and the native pixel format; the pixel bytes
// are kept. The picture is marked modified only if it was HAM or EHB beforehand.
void Main::cmdStripHamEhb() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) return;
    const bool special = IsHamBuffer(img) || IsEhbBuffer(img);
    if (img->ViewMode & KXVIEWMODE_EHB) img->ViewMode &= ~uint32_t(KXVIEWMODE_EHB);
    if (img->ViewMode & KXVIEWMODE_HAM) img->ViewMode &= ~uint32_t(KXVIEWMODE_HAM);
    if (img->NativeDIPF & KXDIPF_HAM) img->NativeDIPF &= ~uint32_t(KXDIPF_HAM);
    if (img->NativeDIPF & KXDIPF_EHB) img->NativeDIPF &= ~uint32_t(KXDIPF_EHB);
    if (special) app.Modified = true;  // the pixels mean something else now
}

void Main::cmdStripMeta() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img) return;
    // Nothing to strip is no change: said as every command that finds
    // nothing to do says it, and the picture keeps its mark.
    if (!KX_GetMetaData()) {
        app.ShowResult(KXApp::Outcome::Failed, Text("TXT_ERROR") + " " + Text("TXT_NO_METADATA_LOADED"));
        return;
    }
    KX_StripMetaData();
    // The next save writes no metadata: closing asks before that is lost.
    app.Modified = true;
    app.ShowResult(KXApp::Outcome::Done, Text("TXT_DONE"));
    // The info area is refreshed, which also reruns UpdateMetaStatus for the now metadata-less
    // picture.
    UpdateImageInfo(img);
    UpdatePreview(false);
}

void Main::cmdApplyStripIcc() {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    if (!img || !KX_GetMetaData()) return;
    // Does nothing without a picture or metadata. Afterwards the info is drawn from a fresh
    // KX_GetGfxBuffer call rather than from img, and this happens even when the apply failed.
    if (uint32_t err = app.ApplyAndRemoveCMS(img, true)) statusError(err);
    UpdateImageInfo(KX_GetGfxBuffer());
    UpdatePreview(false);
}
