// The module browsers: every operator and every format of the catalogue,
// their words, and the operator preview (on a fresh object, with the
// automatic 24-bit conversion, refused size changes in area mode).
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <set>

#include "DialogKXList.h"
#include "PictureBox.h"
#include "core/catalogue.h"
#include "core/gfxbuffer.h"
#include "core/kxclass.h"
#include "core/operator.h"
#include "support/QtTestEnv.h"

namespace {

// Collects the row texts in display order, so comparing with a QStringList built from a std::set
// also checks that the list is sorted and has no duplicates.
QStringList items(const QListWidget* l) {
    QStringList r;
    for (int i = 0; i < l->count(); ++i) r << l->item(i)->text();
    return r;
}

// Renders the capability bits into a zeroed 256-byte buffer, with the operator or the format
// wording as op selects, and trims the surrounding spaces so the result compares equal to the
// dialog's flags label.
QString words(uint32_t caps, bool op) {
    char w[256] = {};
    op ? KX_OperatorCapsText(caps, w, sizeof w) : KX_FormatCapsText(caps, w, sizeof w);
    return QString::fromLatin1(w).trimmed();
}

// A 4-bit palette picture, chunky.
KX_GfxBuffer* palettePicture() {
    // Pixel i holds palette index i % 16, so Data[5] is 5, which preview() checks to prove the
    // caller's picture stayed untouched; the palette is a grey ramp, entry c being c * 16 in each
    // channel (15 gives 240).
    KX_GfxBuffer* b = MakeGfx(16, 8, 4);
    for (uint32_t i = 0; i < 16 * 8; ++i) b->Data[i] = uint8_t(i % 16);
    for (int c = 0; c < 16; ++c) b->Palette[c * 3] = b->Palette[c * 3 + 1] = b->Palette[c * 3 + 2] = uint8_t(c * 16);
    b->Version = 3;
    return b;
}

}  // namespace

// QtTest runs the private slots in declared order, and preview_data supplies one preview run per
// row it adds.
class BrowsersTest : public QObject {
    Q_OBJECT
private slots:
    void operatorListIsTheCatalogue();
    void formatListIsTheCatalogue();
    void preview_data();
    void preview();
    void areaModeRefusesSizeChange();
    void settingsModeHidesThePreview();
    void windowCommands();
};

void BrowsersTest::operatorListIsTheCatalogue() {
    Sandbox box;
    DialogKXPList dlg(dirsOf(box));
    uint32_t count = 0;
    const KXOperatorReg* regs = KX_OperatorRegs(&count);
    // The catalogue size is pinned at 62, so adding or removing an operator must update this count
    // and the one below.
    QCOMPARE(count, 62u);
    std::set<QString> names;
    // A std::set both removes duplicate names and sorts them, matching the dialog's sorted list.
    for (uint32_t i = 0; i < count; ++i) names.insert(KX_ModuleName(regs[i].PadName));
    QCOMPARE(items(dlg.listBoxOps), QStringList(names.begin(), names.end()));
    QCOMPARE(dlg.listBoxOps->count(), 62);
    // Every operator shows its own description and words.
    for (uint32_t i = 0; i < count; ++i) {
        QVERIFY(dlg.Select(KX_ModuleName(regs[i].PadName)));
        // Selecting by name must set the dialog's number to the catalogue index i, not to the row
        // in the sorted list.
        QCOMPARE(dlg._kxpnum, int(i));
        QCOMPARE(dlg.labelInfo->text(), QString::fromLatin1(regs[i].Description));
        QCOMPARE(dlg.labelFlags->text(), words(regs[i].Capabilities, true));
    }
}

void BrowsersTest::formatListIsTheCatalogue() {
    Sandbox box;
    DialogKXOList dlg(dirsOf(box));
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    int readers = 0, writers = 0;
    std::set<QString> names;
    for (uint32_t i = 0; i < count; ++i) {
        // A negative Reader or Writer index means the module lacks that role; the comparison adds
        // 1 or 0.
        readers += regs[i].Reader >= 0;
        writers += regs[i].Writer >= 0;
        // A module with only a Device entry is still listed, while a module with no role at all is
        // left out.
        if (regs[i].Reader >= 0 || regs[i].Writer >= 0 || regs[i].Device >= 0) names.insert(KX_ModuleName(regs[i].PadName));
    }
    QCOMPARE(readers, 54);
    QCOMPARE(writers, 39);
    // Each format once, sorted, even when it both reads and writes.
    QCOMPARE(items(dlg.listBoxObjs), QStringList(names.begin(), names.end()));
    KXClass lib;
    lib.SetPaths(box.progDir().toLocal8Bit().constData(), box.userHome().toLocal8Bit().constData());
    int n = 0;
    // GetObjects returns a null-terminated array; table 0 holds the readers and table 1 the
    // writers, and each count must match the catalogue count above.
    for (KXObject** o = lib.GetObjects(0); *o; ++o) ++n;
    QCOMPARE(n, 54);
    n = 0;
    for (KXObject** o = lib.GetObjects(1); *o; ++o) ++n;
    QCOMPARE(n, 39);
    // Words from the first table that holds the module (readers first).
    for (uint32_t i = 0; i < count; ++i) {
        if (regs[i].Reader < 0 && regs[i].Writer < 0 && regs[i].Device < 0) continue;
        const QString name = KX_ModuleName(regs[i].PadName);
        QVERIFY(dlg.Select(name));
        QCOMPARE(dlg.labelInfo->text(), QString::fromLatin1(regs[i].FormatName));
        // The flags are checked only for readers, since a writer-only module takes its words from
        // a table not compared here.
        if (regs[i].Reader >= 0) QCOMPARE(dlg.labelFlags->text(), words(regs[i].Capabilities, false));
    }
    QVERIFY(dlg.Select("RAW-Import"));
    // The label is split on spaces, so each flag must appear as a whole word; a failure prints the
    // full label.
    for (const char* w : {"READ", "24BIT", "48BIT", "ALPHA", "INFO"})
        QVERIFY2(dlg.labelFlags->text().split(' ').contains(w), qPrintable(dlg.labelFlags->text()));
    dlg.resize(640, 400);
    dlg.grab().save(ArtefactDir() + "/object_browser.png");
}

void BrowsersTest::preview_data() {
    QTest::addColumn<QString>("cls");
    QTest::addColumn<bool>("auto24");
    QTest::addColumn<QString>("image");
    // With auto24 on, Blur's preview shows depth 24 because the palette picture is converted
    // first, while Negate's keeps depth 4.
    QTest::newRow("blur converts the palette first") << "kxpBlur" << true << "16 x 8 x 24 [no special flags]";
    QTest::newRow("negate keeps the palette") << "kxpNegate" << true << "16 x 8 x 4 [no special flags]";
}

void BrowsersTest::preview() {
    QFETCH(QString, cls);
    QFETCH(bool, auto24);
    QFETCH(QString, image);
    const KXOperatorReg* reg = KX_FindOperatorReg(cls.toLatin1().constData());
    QVERIFY(reg);
    // Without the operator or the 24-bit converter, the expected image text could not arise, so
    // the row is skipped.
    if (!KX_IsBuilt(reg->ClassName) || !KX_IsBuilt("kxpAnyTo24Bit")) QSKIP("operator not built yet");
    Sandbox box;
    KX_GfxBuffer* pic = palettePicture();
    DialogKXPList dlg(dirsOf(box));
    dlg.checkBoxAuto24->setChecked(auto24);
    dlg.PrepareP(pic, false, 0, 0, 16, 8, false);
    QVERIFY(dlg.Select(KX_ModuleName(reg->PadName)));
    const QString name = KX_ModuleName(reg->PadName);
    QCOMPARE(dlg.labelResult->text(), "Updated preview for " + name);
    QVERIFY2(dlg.labelImage->text().startsWith(image), qPrintable(dlg.labelImage->text()));
    // The preview ran on an object of its own, not on the browser's table.
    QVERIFY(dlg.lastPreviewOperator);
    // The preview object differs from the library table's entry at reg->Number, so running a
    // preview leaves the browser's own object as it was.
    QVERIFY(dlg.lastPreviewOperator != dlg.library()->GetOperators()[reg->Number]);
    QVERIFY(!dlg.pictureBoxPreview->image().isNull());
    // The caller's picture is untouched.
    QCOMPARE(pic->ColorDepth, 4u);
    // Still 5, as palettePicture set it, so no conversion or operator wrote into the caller's
    // buffer.
    QCOMPARE(pic->Data[5], uint8_t(5));
    dlg.buttonRefresh->click();
    QCOMPARE(dlg.labelResult->text(), QStringLiteral("Refreshed preview."));
    // After Refresh the exact text names depth 4 in both rows, even Blur's, whose preview had read
    // depth 24.
    QCOMPARE(dlg.labelImage->text(), QStringLiteral("16 x 8 x 4 [no special flags]"));
    if (cls == "kxpBlur") {
        dlg.resize(760, 480);
        dlg.grab().save(ArtefactDir() + "/operator_browser.png");
    }
    KXSUP_FreeGfxBuffer(pic);
}

void BrowsersTest::areaModeRefusesSizeChange() {
    Sandbox box;
    KX_GfxBuffer* pic = palettePicture();
    DialogKXPList dlg(dirsOf(box));
    dlg.PrepareP(pic, true, 2, 2, 8, 4, false);
    QVERIFY(dlg.Select("Resize"));
    QCOMPARE(dlg.labelResult->text(), QStringLiteral("Size-changing operations not allowed in area-mode."));
    KXSUP_FreeGfxBuffer(pic);
}

void BrowsersTest::settingsModeHidesThePreview() {
    Sandbox box;
    DialogKXPList dlg(dirsOf(box));
    dlg.PrepareS();
    dlg.show();
    // In settings mode Cancel reads "Done", and the preview controls below are hidden.
    QCOMPARE(dlg.buttonCancel->text(), QStringLiteral("Done"));
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.buttonApply, dlg.buttonRefresh, dlg.checkBoxAuto24,
                                                      dlg.checkBoxFast, dlg.labelImage, dlg.labelResult})
        QVERIFY(w->isHidden());
    QVERIFY(!dlg.pictureBoxPreview->isEnabled());
    QCOMPARE(dlg.listBoxOps->currentRow(), 0);
    QVERIFY(dlg.labelInfo->text() != QStringLiteral("No Info."));
    dlg.grab().save(ArtefactDir() + "/operator_defaults.png");
    dlg.buttonCancel->click();
    // Cancel in this mode leaves _exit at 1.
    QCOMPARE(dlg._exit, 1);
}

void BrowsersTest::windowCommands() {
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    // Without an image the entry is off and the list does not open (the
    // command itself refuses too).
    int shown = 0;
    // Each shown dialog bumps the counter and returns it; a count still at 0 below proves the list
    // never opened.
    w.dialogScript = [&](QDialog*) { return ++shown; };
    QVERIFY2(w.actions.value("proc.fulllist"), "no action");
    // Trigger fails while the action is disabled; enabling it by hand shows that the command
    // itself refuses too, leaving an error status instead of a dialog.
    QVERIFY(!w.Trigger("proc.fulllist"));
    w.actions.value("proc.fulllist")->setEnabled(true);
    QVERIFY(w.Trigger("proc.fulllist"));
    QCOMPARE(shown, 0);
    QVERIFY(w.labelStatus->text().startsWith(w.Msg("TXT_ERROR") + " "));
    QVERIFY(w.Trigger("options.filters"));
    QVERIFY(w.Trigger("options.formats"));
    // Both options dialogs open without a picture, which brings the count to 2.
    QCOMPARE(shown, 2);

    // Without Negate built the test ends here and passes, without skipping.
    if (!KX_IsBuilt("kxpNegate")) return;
    const QString pic = box.pictures() + "/b.ppm";
    QVERIFY(WritePPM(pic, TestPicture(12, 6)));
    QCOMPARE(w.LoadFile(pic), 0u);
    // Negate must turn this first byte into 255 - before, e.g. 10 into 245.
    const uint8_t before = KX_GetGfxBuffer()->Data[0];
    w.dialogScript = [&](QDialog* d) {
        auto* p = qobject_cast<DialogKXPList*>(d);
        // If Select fails nothing is applied, and the comparison below then fails.
        if (p && p->Select("Negate")) p->buttonApply->click();
        return 0;
    };
    QVERIFY(w.Trigger("effects.fulllist"));
    QCOMPARE(KX_GetGfxBuffer()->Data[0], uint8_t(255 - before));
    QVERIFY(w.app.Modified);
}

KX_QTEST_MAIN(BrowsersTest)
#include "tst_browsers.moc"
