// A command that ends in an error or is declined leaves no trace: the
// picture, its changed mark and the undo steps are as they were before it,
// also when it converted the picture first or asked a question. A command
// that works writes its step, and undo brings back picture and mark.
#include <QCheckBox>
#include <QLabel>

#include "DialogDither.h"
#include "support/DialogDesk.h"
#include "support/QtTestEnv.h"

using namespace kxtest;

namespace {

// Notes what the window showed when it asked its question.
class AskingUi : public ScriptedUi {
public:
    Main* w = nullptr;
    QStringList statusAtAsk;
    QList<uint32_t> stepsAtAsk;
    bool Ask(QWidget* parent, const QString& caption, const QString& text, Icon icon) override {
        if (w) {
            statusAtAsk << w->labelStatus->text();
            stepsAtAsk << w->app.UndoCount;
        }
        return ScriptedUi::Ask(parent, caption, text, icon);
    }
};

QByteArray fingerprint(const KX_GfxBuffer* b) {
    if (!b) return QByteArray();
    QByteArray f = QByteArray::number(b->Width) + "x" + QByteArray::number(b->Height) + "x" + QByteArray::number(b->ColorDepth);
    f += QByteArray(reinterpret_cast<const char*>(b->Data), int(b->BufferSize));
    if (b->ColorDepth <= 8) f += QByteArray(reinterpret_cast<const char*>(b->Palette), 768);
    return f;
}

// The dialog script of a command: the reference-palette dialog loads
// reference (when given) and is confirmed; other dialogs are left alone.
std::function<int(QDialog*)> referenceDialog(const QString& reference) {
    return [reference](QDialog* d) {
        if (auto* dither = qobject_cast<DialogKXOPaletteDither*>(d); dither && !reference.isEmpty()) {
            dither->LoadReference(reference);
            dither->WaitPreview();
            ok(d);
        }
        return 0;
    };
}

QString errorText(Main& w, uint32_t code) { return w.Msg("TXT_ERROR") + " " + QString::fromUtf8(KXL_GetErrorString(code)); }

}  // namespace

class FailedCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failedOrDeclinedCommandLeavesNoTrace();
    void workingCommandWritesOneStepThatUndoTakesBack();
};

void FailedCommandsTest::initTestCase() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoBMP") || !ReaderReady("kxoRGFX") || !OperatorReady(KXOP_HILBERTDITHER256) ||
        !OperatorReady(KXOP_PALETTEDITHER) || !OperatorReady(KXOP_DITHER24BIT) || !OperatorReady(KXOP_ANYTO24BIT))
        QSKIP("needs the PNM and BMP readers, RGFX undo files and the dither and depth operators");
}

void FailedCommandsTest::failedOrDeclinedCommandLeavesNoTrace() {
    struct Case {
        const char* name;
        const char* settings;  // the conversion switches
        bool palette;          // a 4-bit picture, else a 24-bit one
        const char* command;
        std::deque<bool> answers;
        bool reference;        // the reference dialog loads a 24-bit picture, then OK
        uint32_t code;         // the error the status line names
        int questions;
    } cases[] = {
        {"reference palette from a 24-bit picture after Auto 24/48", "AUTOCONV=YES", true, "depth.8bit.reference", {}, true,
         KXERR_FILEREQUIREMENTS, 0},
        {"Convert to 1 Bit on a 24-bit picture, Auto 8 off", "AUTOCONV8=NO", false, "depth.1bit.black", {}, false,
         KXERR_NO24BIT, 0},
        {"Convert to 1 Bit on a 24-bit picture, dithering declined", "AUTOCONV8=YES", false, "depth.1bit.white", {false}, false,
         KXERR_NO24BIT, 1},
    };
    for (const Case& c : cases) {
        // Each on a picture as loaded and on one changed once before.
        for (const bool changedBefore : {false, true}) {
            const QString row = QString::fromLatin1(c.name) + (changedBefore ? " (changed before)" : "");
            Sandbox box({"UNDO=YES", QString::fromLatin1(c.settings)});
            const QString pic = box.pictures() + (c.palette ? "/pal.bmp" : "/true.ppm");
            const QString ref = box.pictures() + "/ref.ppm";
            QVERIFY(c.palette ? WriteBmp4(pic, 24, 16) : WritePPM(pic, TestPicture(24, 16)));
            QVERIFY(WritePPM(ref, TestPicture(8, 8)));
            AskingUi ui;
            Main w(box.options(&ui));
            ui.w = &w;
            QCOMPARE(w.LoadFile(pic), 0u);
            if (changedBefore) QVERIFY(w.Trigger("rot.180"));
            const QByteArray before = fingerprint(KX_GetGfxBuffer());
            const uint32_t depth = KX_GetGfxBuffer()->ColorDepth;
            const uint32_t steps = w.app.UndoCount;
            const bool modified = w.app.Modified;
            const QString name = w.labelFileName->text();
            QCOMPARE(steps, changedBefore ? 1u : 0u);

            ui.answers = c.answers;
            w.dialogScript = referenceDialog(c.reference ? ref : QString());
            QVERIFY2(w.Trigger(c.command), qPrintable(row));
            w.dialogScript = nullptr;

            QCOMPARE(w.labelStatus->text(), errorText(w, c.code));
            QVERIFY2(fingerprint(KX_GetGfxBuffer()) == before, qPrintable(row));
            QCOMPARE(KX_GetGfxBuffer()->ColorDepth, depth);
            QVERIFY2(w.app.Modified == modified, qPrintable(row));
            QCOMPARE(w.labelFileName->text(), name);
            QCOMPARE(w.app.UndoCount, steps);
            QCOMPARE(ui.asked, c.questions);
            // Nothing was written before the answer, and nothing said so.
            for (const QString& s : ui.statusAtAsk) QVERIFY2(s != w.Msg("TXT_UNDO_PREPARE_BUFFER_DONE"), qPrintable(row));
            for (uint32_t n : ui.stepsAtAsk) QCOMPARE(n, steps);

            // Undo takes back the change before the command, not the command.
            QVERIFY(w.Trigger("edit.undo"));
            if (changedBefore) {
                QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DONE_UNDO"));
                QCOMPARE(KX_GetGfxBuffer()->ColorDepth, depth);
                QVERIFY2(fingerprint(KX_GetGfxBuffer()) != before, qPrintable(row));
            } else {
                QCOMPARE(w.labelStatus->text(), w.Msg("TXT_ERROR") + " " + w.Msg("TXT_NO_UNDO"));
                QVERIFY2(fingerprint(KX_GetGfxBuffer()) == before, qPrintable(row));
            }
            QVERIFY2(!w.app.Modified, qPrintable(row));
        }
    }
}

// The same commands where they work: one step each, also when the picture
// is dithered to 8 bits first, the picture keeps its size, and undo gives
// it back as it was, unchanged again.
void FailedCommandsTest::workingCommandWritesOneStepThatUndoTakesBack() {
    struct Case {
        const char* name;
        bool palette;
        const char* command;
        bool reference;  // the reference dialog loads a 16-colour picture, then OK
        bool autoConv8;  // answered Yes
        uint32_t depth;  // afterwards
    } cases[] = {
        {"reference palette on a 24-bit picture", false, "depth.8bit.reference", true, false, 4},
        {"Convert to 1 Bit on a palette picture", true, "depth.1bit.black", false, false, 1},
        {"Convert to 1 Bit on a 24-bit picture, dithered to 8 bits first", false, "depth.1bit.white", false, true, 1},
    };
    // Neither side a multiple of 16.
    const int width = 37, height = 21;
    for (const Case& c : cases) {
        Sandbox box({"UNDO=YES", "AUTOCONV=YES", c.autoConv8 ? "AUTOCONV8=YES" : "AUTOCONV8=NO"});
        const QString pic = box.pictures() + (c.palette ? "/pal.bmp" : "/true.ppm");
        const QString ref = box.pictures() + "/ref.bmp";
        QVERIFY(c.palette ? WriteBmp4(pic, width, height) : WritePPM(pic, TestPicture(width, height)));
        QVERIFY(WriteBmp4(ref, 8, 8));
        ScriptedUi ui;
        ui.answers = {true};
        Main w(box.options(&ui));
        QCOMPARE(w.LoadFile(pic), 0u);
        const QByteArray before = fingerprint(KX_GetGfxBuffer());
        const QString name = w.labelFileName->text();
        w.dialogScript = referenceDialog(c.reference ? ref : QString());
        QVERIFY(w.Trigger(c.command));
        w.dialogScript = nullptr;
        QCOMPARE(w.labelStatus->text(), w.Msg("TXT_OPERATION_SUCCESS"));
        QCOMPARE(ui.asked, c.autoConv8 ? 1 : 0);
        QCOMPARE(KX_GetGfxBuffer()->ColorDepth, c.depth);
        QCOMPARE(KX_GetGfxBuffer()->Width, uint32_t(width));
        QCOMPARE(KX_GetGfxBuffer()->Height, uint32_t(height));
        QVERIFY(w.app.Modified);
        QCOMPARE(w.labelFileName->text(), name + "*");
        QCOMPARE(w.app.UndoCount, 1u);

        QVERIFY(w.Trigger("edit.undo"));
        QCOMPARE(w.app.UndoCount, 0u);
        QVERIFY2(fingerprint(KX_GetGfxBuffer()) == before, c.name);
        QVERIFY2(!w.app.Modified, c.name);
        QCOMPARE(w.labelFileName->text(), name);
    }
}

KX_QTEST_MAIN(FailedCommandsTest)
#include "tst_failedcommands.moc"
