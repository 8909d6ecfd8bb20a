// Start-up with and without a picture, the menu tree and the window's keys
// against the tables of the commands, and the English catalog's keys.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <unistd.h>

#include "ActionTable.h"
#include "CatalogHandler.h"
#include "View.h"
#include "support/QtTestEnv.h"

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithoutPicture();
    void startsWithPicture();
    void saysWhenNoPrivateFolderCanBeMade();
    void menuTree();
    void disabledEntriesAndNoMenuShortcuts();
    void keysRunCommands();
    void singleLettersWaitWhileTyping();
    void englishCatalogCarriesEveryKey();
    void catalogRules_data();
    void catalogRules();
};

void StartupTest::startsWithoutPicture() {
    // The sandbox is seeded with four settings; LOGLEVEL=15 and DIASHOW_TIMER_SEC=0 are out of
    // range, so the checks below see their clamped values.
    Sandbox box({"AUTOCONV8=yes", "VIEW_MODE=normal", "LOGLEVEL=15", "DIASHOW_TIMER_SEC=0"});
    ScriptedUi ui;
    Main w(box.options(&ui));
    QVERIFY(w.StartOk());
    // A first start in a fresh sandbox gets instance number 0, and the atom name compared on the
    // next line ends in that same 0.
    QCOMPARE(w.app.InstanceNumber, 0u);
    QCOMPARE(QString::fromStdString(w.app.AtomName), QStringLiteral("Kaxon5-0"));
    // Settings read from the user's pad, clamps applied.
    QVERIFY(!w.app.Settings.OnlineUpdate);
    QVERIFY(w.checkBoxAutoConv8->isChecked());
    QCOMPARE(w.comboBoxViewMode->currentIndex(), 0);
    // The clamp at work: LOGLEVEL=15 from the seeded settings comes back as 9.
    QCOMPARE(w.app.Settings.LogLevel, 9);
    // DIASHOW_TIMER_SEC=0 shows as 1 in the timer field, so zero is raised to the smallest allowed
    // interval.
    QCOMPARE(w.numericDiaTimer->value(), 1);
    // AutoView is off here, although the next test sees it on when a file is given on the command
    // line.
    QVERIFY(!w.checkBoxAutoView->isChecked());
    // The catalog is applied before the constructor returns.
    QVERIFY(w.catalogApplied);
    // catalogRead stays at 0 even though the catalog is already applied, as the line before
    // checks.
    QCOMPARE(w.catalogRead, 0);
    QCOMPARE(w.Msg("TXT_NO_FILE_LOADED"), QStringLiteral("No file loaded."));
    QCOMPARE(w.labelFileName->text(), QStringLiteral("No file loaded."));
    // The language button shows the short code of the catalog in use, here the English one.
    QCOMPARE(w.toolStripButtonLanguage->text(), QStringLiteral("ENG"));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_READY"));
    QVERIFY(!w.Msg("TXT_READY").isEmpty());
    // ScriptedUi records what the window asks it to open; an empty list means no file dialog,
    // fetch or browser call happened during start-up.
    QVERIFY(ui.opened.empty());  // nothing is fetched or opened
    // The dialogs start in a folder that exists.
    QVERIFY(QDir(w.loadRememberPath).exists());
    // Both remembered folders start out the same, so the slide-show dialog and the load dialog
    // open in one place.
    QCOMPARE(w.diaRememberPath, w.loadRememberPath);
    // The save list holds every writer and starts at PNG.
    QCOMPARE(w.comboBoxFormat->currentText(), QStringLiteral("PNG"));
    // The screenshot goes to the artefact folder for inspection only; nothing is compared against
    // it.
    w.grab().save(ArtefactDir() + "/main_window_empty.png");
}

void StartupTest::startsWithPicture() {
    // Every check below needs a loaded picture, so the test is skipped rather than failed when the
    // PNM reader is missing.
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    const QString pic = box.pictures() + "/photo.ppm";
    // A 320 x 200 test image is written as PPM, which is why the info label later reads "PNM 320 x
    // 200 x 24".
    QVERIFY(WritePPM(pic, TestPicture(320, 200)));
    ScriptedUi ui;
    int viewerShown = 0;
    MainOptions o = box.options(&ui, pic);
    // A second file name is added to the arguments; LastFile still names only photo.ppm, so only
    // the first argument is loaded.
    o.arguments << box.pictures() + "/second-is-ignored.ppm";
    // The viewer opens on its own (AutoView with a file on the command
    // line); Q closes it. The window handles events while the file loads,
    // so the watch goes on until the viewer is there.
    QTimer watch;
    // The watch must be connected and started before Main is built, because the modal viewer
    // appears while the constructor is still running. Each 10 ms tick looks for a View as the
    // active modal widget. Stopping the timer before the Q key is sent keeps a later tick from
    // counting the same viewer twice.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* v = qobject_cast<View*>(QApplication::activeModalWidget())) {
            ++viewerShown;
            watch.stop();
            QTest::keyClick(v, Qt::Key_Q);
        }
    });
    watch.start(10);
    Main w(o);
    QVERIFY(w.StartOk());
    QVERIFY(w.checkBoxAutoView->isChecked());
    // A non-null graphics buffer shows that the picture really reached the image core, not just
    // the labels.
    QVERIFY(KX_GetGfxBuffer() != nullptr);
    QCOMPARE(QString::fromStdString(w.app.LastFile), QStringLiteral("photo.ppm"));
    QCOMPARE(w.labelFileInfo->text(), QStringLiteral("PNM 320 x 200 x 24"));
    QCOMPARE(w.labelFileName->text(), QStringLiteral("photo.ppm"));
    QCOMPARE(w.labelFileFlags->text(), w.Msg("TXT_NO_SPECIAL_FLAGS"));
    // Exactly one viewer was seen: the auto-view opened once, and the Q key closed it so the
    // constructor could return.
    QCOMPARE(viewerShown, 1);
    QVERIFY(w.isVisible());
    w.grab().save(ArtefactDir() + "/main_window.png");
}

// Without a private folder for temporary files the window says so at once:
// the status line under the warning light, and a box that waits for no
// answer naming what will not work. A fresh folder beside a name that is
// taken works as the usual one: the window is ready as ever.
void StartupTest::saysWhenNoPrivateFolderCanBeMade() {
    // Each row gets its own TMPDIR under this temporary base, which is removed when the test ends.
    QTemporaryDir base;
    // A file where the folder's parent should be: no one, root included,
    // makes a folder below it.
    const QString file = base.path() + "/a-file", taken = base.path() + "/taken";
    QVERIFY(WriteBytes(file, "not a folder"));
    QVERIFY(QDir().mkpath(taken));
    // A file named kaxon5-<uid> blocks the usual private folder name inside "taken", so the second
    // row must fall back to some other kaxon5- name.
    QVERIFY(WriteBytes(taken + QStringLiteral("/kaxon5-%1").arg(getuid()), "in the way"));
    // Each row pairs the TMPDIR to use with whether a warning is expected.
    const struct {
        const char* label;
        QString tmpdir;
        bool warns;
    } rows[] = {{"TMPDIR is a file", file, true}, {"the usual name is taken", taken, false}};
    const QByteArray saved = qgetenv("TMPDIR");
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    for (const auto& r : rows) {
        // A new sandbox and a new window are made for each row, so the two rows share no state.
        Sandbox box;
        ScriptedUi ui;
        qputenv("TMPDIR", QFile::encodeName(r.tmpdir));
        Main w(box.options(&ui));
        // TMPDIR is restored right after construction and before any check, because a failing
        // QVERIFY returns at once and would otherwise leave the changed variable in place for the
        // tests that follow.
        if (wasSet) qputenv("TMPDIR", saved);
        else qunsetenv("TMPDIR");
        QVERIFY2(w.StartOk(), r.label);
        QList<QMessageBox*> shown;
        // Only visible message boxes owned by the window count; the warning is a child widget, not
        // a modal dialog that is run.
        for (QMessageBox* m : w.findChildren<QMessageBox*>())
            if (m->isVisible()) shown << m;
        const int light = w.buttonStatus->property("light").toInt();
        if (!r.warns) {
            // The fallback folder still begins with "kaxon5-" beside the blocking file. The next
            // line makes sure it is not a path inside the file that is in the way.
            QVERIFY2(QFile::decodeName(w.app.Library->TempDir).startsWith(taken + "/kaxon5-"), w.app.Library->TempDir);
            QVERIFY(!QFile::decodeName(w.app.Library->TempDir).startsWith(taken + QStringLiteral("/kaxon5-%1/").arg(getuid())));
            QCOMPARE(w.labelStatus->text(), w.Msg("TXT_READY"));
            // With a usable folder the status light is green and nothing is shown, the same as a
            // normal start.
            QCOMPARE(light, int(KXStatusLight::Green));
            QVERIFY2(shown.isEmpty(), r.label);
            continue;
        }
        QCOMPARE(w.labelStatus->text(), w.Msg("TXT_NO_TEMP_FOLDER"));
        QCOMPARE(light, int(KXStatusLight::Flawed));
        QCOMPARE(shown.size(), 1);
        QMessageBox* m = shown.first();
        // Shown, not run: the constructor returned with the box open.
        QVERIFY(!m->isModal());
        QCOMPARE(m->icon(), QMessageBox::Warning);
        // The warning must name the path that could not be made (under the file given as TMPDIR),
        // the features that need it, and the variable to change.
        for (const QString& part : {QString(file + "/kaxon5-"), QStringLiteral("undo steps"), QStringLiteral("clipboard"),
                                    QStringLiteral("external programs"), QStringLiteral("TMPDIR")})
            QVERIFY2(m->text().contains(part), qPrintable(part + " in: " + m->text()));
        // The status line repeats the affected features in short form, so the message is still
        // there after the box is closed.
        for (const QString& part : {QStringLiteral("undo"), QStringLiteral("clipboard"), QStringLiteral("external programs")})
            QVERIFY2(w.labelStatus->text().contains(part), qPrintable(w.labelStatus->text()));
        m->grab().save(ArtefactDir() + "/no_temp_folder.png");
        // The box is closed so it does not outlive this row's window.
        m->accept();
    }
}

// First level of every menu, in order, as the commands' tables give them.
void StartupTest::menuTree() {
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    QStringList titles;
    // The titles include their & mnemonic markers, so the comparison also checks the mnemonic
    // letters.
    for (QAction* a : w.menuStripMain->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"F&ile", "&Edit", "Image", "Scripting", "Options", "Help"}));
    // Lists a submenu's entries by its table id, with "-" standing for each separator so positions
    // can be compared.
    auto items = [&](const char* id) {
        QStringList out;
        for (QAction* a : w.menus.value(id)->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QCOMPARE(items("file"), (QStringList{"DiaShow...", "Open...", "Open from Clipboard", "Save As...", "Save to Clipboard",
                                         "Import...", "Export...", "Printer Setup...", "Print Preview", "Print",
                                         "Image Acquisition", "Exit"}));
    QCOMPARE(items("edit"), (QStringList{"Undo", "-", "Mark", "Cut", "Copy", "Paste", "-", "Crop", "-", "Cut Alpha",
                                         "Copy Alpha", "Paste Alpha"}));
    QCOMPARE(items("image"), (QStringList{"View", "Rotate/Flip/Mirror", "Size Changing", "Shaping", "Color Depth",
                                          "Color Palette", "Color Adjustment", "Color Manipulation", "Color Components",
                                          "Alpha Channel", "Image Processing...", "Image Effects...", "Repair",
                                          "Image Information", "Meta Information"}));
    QCOMPARE(items("scripting"), (QStringList{"Script Editor..."}));
    QCOMPARE(items("options"), (QStringList{"Program Settings...", "Image Filter Defaults...", "Loader/Saver Defaults..."}));
    QCOMPARE(items("help"), (QStringList{"Local Documentation", "Online Manual", "Check for Update", "Check for Add-Ons",
                                         "Online Support", "Visit Author Website", "About", "-", "Program/Instance Info",
                                         "View Log..."}));
    // Deeper submenus are checked only at chosen points: last entries, a leading run, or a
    // neighbour order.
    QCOMPARE(items("rot").last(), QStringLiteral("Fix Orientation (using Meta)"));
    QCOMPARE(items("palette").mid(0, 3), (QStringList{"Palette Editor...", "Palette Browser...", "Increase Palette Depth"}));
    QCOMPARE(items("proc").last(), QStringLiteral("Operator Full List..."));
    QCOMPARE(items("effects").last(), QStringLiteral("Operator Full List..."));
    // Endian Swap must come directly after Flip Nibbles..., that is, at the index one higher.
    QVERIFY(items("repair").indexOf("Endian Swap") == items("repair").indexOf("Flip Nibbles...") + 1);
    // Operator items carry their number and settings.
    const auto* r90 = kxactions::Find("rot.90");
    QCOMPARE(r90->op, 4);
    QCOMPARE(QString::fromLatin1(r90->settings), QStringLiteral("DEGREES=270"));
    // rot.270 carries a null settings pointer, not an empty string, so the operator runs with no
    // settings given.
    QVERIFY(kxactions::Find("rot.270")->settings == nullptr);
    QCOMPARE(QString::fromLatin1(kxactions::Find("effects.mosaic.2")->settings), QStringLiteral("BLOCKS=32"));
    QCOMPARE(QString::fromLatin1(kxactions::Find("repair.nibbles.doublehigh")->settings), QStringLiteral("FLIPMODE=DOUBLE_HIGH"));
    QCOMPARE(QString::fromLatin1(kxactions::Find("effects.ghost.green")->settings), QStringLiteral("GHOSTMODE=GREEN;GHOSTFACTOR=8"));
}

void StartupTest::disabledEntriesAndNoMenuShortcuts() {
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    // These entries stay disabled even without a picture in question; the next line checks that
    // entries not tied to a picture are enabled.
    for (const char* off : {"edit.cutalpha", "edit.pastealpha", "scripting.editor", "file.import.meta.iff"})
        QVERIFY2(!w.actions.value(off)->isEnabled(), off);
    for (const char* on : {"file.open", "file.diashow", "options.program"}) QVERIFY2(w.actions.value(on)->isEnabled(), on);
    // What works on the picture waits for one (Undo too: its steps are the
    // picture's earlier states).
    const char* const picture[] = {"file.saveas", "rot.90", "rot.free", "image.view", "edit.undo"};
    for (const char* on : picture) QVERIFY2(!w.actions.value(on)->isEnabled(), on);
    // The enabled half is checked only when a picture can be loaded; LoadFile returning 0 marks a
    // successful load.
    if (ReaderReady("kxoPNM")) {
        const QString pic = box.pictures() + "/p.ppm";
        QVERIFY(WritePPM(pic, TestPicture(8, 6)));
        QCOMPARE(w.LoadFile(pic), 0u);
        for (const char* on : picture) QVERIFY2(w.actions.value(on)->isEnabled(), on);
    }
    // No QAction has its own shortcut, so keys reach commands only through the table below; a
    // stray action shortcut would compete with it.
    for (QAction* a : w.actions) QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
    // The window keys live in the one table.
    QStringList keyed;
    for (const auto& d : kxactions::Table())
        if (d.shortcut) keyed << QStringLiteral("%1=%2").arg(d.shortcut, d.id);
    keyed.sort();
    // The list is sorted text, so the order here is alphabetical "key=id" and does not follow
    // table order.
    QCOMPARE(keyed, (QStringList{"+=size.double", "-=size.halve", "Ctrl+Z=edit.undo", "L=rot.270", "R=rot.90"}));
}

void StartupTest::keysRunCommands() {
    // Operator numbers 4 and 9 are the ones the skip message names as Rotate and Scale50; rot.90
    // above was seen to use operator 4.
    if (!ReaderReady("kxoPNM") || !OperatorReady(4) || !OperatorReady(9))
        QSKIP("needs the PNM reader, Rotate (kxpRotate) and Scale50 (kxpScale50)");
    Sandbox box;
    const QString pic = box.pictures() + "/wide.ppm";
    QVERIFY(WritePPM(pic, TestPicture(40, 20)));
    ScriptedUi ui;
    ui.openNames.push_back(pic);
    Main w(box.options(&ui));
    // Trigger runs file.open, which takes the queued file name from ScriptedUi instead of showing
    // a dialog.
    QVERIFY(w.Trigger("file.open"));
    QVERIFY(KX_GetGfxBuffer());
    auto size = [] { return QSize(int(KX_GetGfxBuffer()->Width), int(KX_GetGfxBuffer()->Height)); };
    // Worked trace: 40x20 turns to 20x40 with R, back to 40x20 with L, grows to 80x40 with +, and
    // shrinks to 40x20 with -.
    QTest::keyClick(&w, Qt::Key_R);
    QVERIFY2(size() == QSize(20, 40), qPrintable(w.labelStatus->text()));
    QTest::keyClick(&w, Qt::Key_L);
    QCOMPARE(size(), QSize(40, 20));
    QTest::keyClick(&w, Qt::Key_Plus);
    QCOMPARE(size(), QSize(80, 40));
    QTest::keyClick(&w, Qt::Key_Minus);
    QCOMPARE(size(), QSize(40, 20));
    // R turns the picture to 20x40 again, and Ctrl+Z undoes that single step, so the size returns
    // to 40x20.
    QTest::keyClick(&w, Qt::Key_R);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(size(), QSize(40, 20));
    // After these edits the info label shows the buffer text instead of the file's format line.
    QVERIFY(w.labelFileInfo->text().startsWith(w.Msg("TXT_BUFFER")));
}

void StartupTest::singleLettersWaitWhileTyping() {
    if (!ReaderReady("kxoPNM") || !OperatorReady(4)) QSKIP("needs the PNM reader and Rotate (kxpRotate)");
    Sandbox box;
    const QString pic = box.pictures() + "/wide.ppm";
    QVERIFY(WritePPM(pic, TestPicture(40, 20)));
    ScriptedUi ui;
    ui.openNames.push_back(pic);
    Main w(box.options(&ui));
    QVERIFY(w.Trigger("file.open"));
    w.activateWindow();
    // With the spin box focused, R and Minus must go to the field as typing and not run rotate or
    // halve.
    w.numericFixWidth->setFocus();
    QTest::keyClick(w.numericFixWidth, Qt::Key_R);
    QTest::keyClick(w.numericFixWidth, Qt::Key_Minus);
    QCOMPARE(KX_GetGfxBuffer()->Width, 40u);
    // The width stays 40 and the picture is not marked modified, so neither key reached a command.
    QVERIFY(!w.app.Modified);
}

// Every key the window's tables name is in the English catalog.
void StartupTest::englishCatalogCarriesEveryKey() {
    // The catalog is read from the source tree, not from the sandbox, so this checks the file that
    // ships.
    CatalogHandler cat(QStringLiteral(KX_SOURCE_DIR), CatalogHandler::CatalogPath("english"));
    QCOMPARE(cat.retval, 0);
    // The language-code key is added by hand; every other key comes from the command table or the
    // list below.
    QStringList keys{"_catalog-iso-639-2"};
    for (const auto& d : kxactions::Table())
        if (d.key) keys << QString::fromLatin1(d.key);
    for (const char* k : {"BAR_LOAD", "BAR_FROMCLIP", "BAR_SAVEAS", "BAR_TOCLIP", "BAR_VIEW", "BAR_DIASHOW", "BAR_GRAB",
                          "LBL_VIEWDIA_OPT", "LBL_VIEWMODE", "LBL_SIZE", "LBL_DIATIMER", "LBL_BORDERLESS", "LBL_FULLSCREEN",
                          "LBL_OR", "LBL_LOOP", "LBL_LOADSAVE_OPT", "LBL_SAVEFORMAT", "LBL_METADATA", "LBL_METALOAD",
                          "LBL_METASAVE", "LBL_IMAGEPROCCONV_OPT", "LBL_AREAACTIVE", "LBL_UNDOACTIVE", "LBL_AUTO2448",
                          "LBL_AUTO8", "LBL_CM_CHECK", "LBL_CM", "LBL_CM_APPLY_STRIP", "LBL_CM_STRIP", "LBL_LOSSLESS",
                          "BTN_AUTOVIEW", "BTN_AUTOROTATE", "BTN_ALPHA", "BTN_SAVECONFIG", "BTN_CROP", "BTN_TRANSFORM",
                          "BTN_TOGGLE_AREA", "BTN_SELECT_AREA", "BTN_META"})
        keys << QString::fromLatin1(k);
    // One MEN_ key for each of the six first-level menu titles.
    QCOMPARE(keys.filter(QRegularExpression("^MEN_")).size(), 6);
    // The addends match, menu by menu, the non-separator entries checked in menuTree: File 12,
    // Edit 9, Image 15, Scripting 1, Options 3, Help 9, for 49 in all.
    QCOMPARE(keys.filter(QRegularExpression("^MN[1-6]_")).size(), 12 + 9 + 15 + 1 + 3 + 9);
    for (const QString& k : keys) QVERIFY2(cat.Contains(k), qPrintable(k));
    // The message texts: the window reads all 114, each present, and shows
    // the catalog's text, not an English one of its own.
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    QFile f(QStringLiteral(KX_SOURCE_DIR "/Resources/Locale/Catalogs/english/KX5_Main.catalog"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    int txtKeys = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A pad line longer than its reader's 254 characters goes on as a
        // line of its own: the text would end early.
        QVERIFY2(line.size() <= 254, line.left(40).constData());
        // Only lines starting with TXT_ are message texts; other keys and comment lines are
        // skipped here.
        if (!line.startsWith("TXT_")) continue;
        ++txtKeys;
        // The key is the text before the first '='.
        const QString key = QString::fromLatin1(line.left(line.indexOf('=')));
        QVERIFY2(!w.Msg(key).isEmpty(), qPrintable(key));
        // The window's text must equal the catalog handler's text for the same key.
        QCOMPARE(w.Msg(key), cat.GetString(key));
    }
    // The count ties the catalog to the 114 message texts the window reads, so an added or removed
    // TXT_ line fails here.
    QCOMPARE(txtKeys, 114);
}

void StartupTest::catalogRules_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("line feed at the end") << QStringList{"TXT_DONE=Done\\n"} << "TXT_DONE" << "Done\n";
    // An unknown escape such as \q is kept as both characters.
    QTest::newRow("other escape stays") << QStringList{"K=a\\qb"} << "K" << "a\\qb";
    // The file holds a, two backslashes, t, b; the result is a, one backslash, a tab, b. The pair
    // is therefore not read as an escaped backslash: the second backslash and the t form the tab.
    QTest::newRow("two backslashes and t") << QStringList{"K=a\\\\tb"} << "K" << "a\\\tb";
    // With a duplicate key the first line wins, so a later override in the same file has no
    // effect.
    QTest::newRow("first value counts") << QStringList{"MEN_FILE=One", "MEN_FILE=Two"} << "MEN_FILE" << "One";
    // A line starting with ';' is a comment, so the key is absent and comes back as a null string.
    QTest::newRow("comment line") << QStringList{";MEN_FILE=Hidden", "X=1"} << "MEN_FILE" << QString();
    // A key with no '=' is present with an empty value. catalogRules tells this apart from the
    // null string of an absent key.
    QTest::newRow("key without value") << QStringList{"EMPTY", "X=1"} << "EMPTY" << "";
    QTest::newRow("tab and return") << QStringList{"K=a\\tb\\rc"} << "K" << "a\tb\rc";
}

void StartupTest::catalogRules() {
    QFETCH(QStringList, lines);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    Sandbox box;
    // The probe catalog is written into the sandbox's program folder, which is then handed to the
    // handler as its base.
    box.writeCatalog("probe", lines);
    CatalogHandler cat(box.progDir(), CatalogHandler::CatalogPath("probe"));
    QCOMPARE(cat.retval, 0);
    const QString got = cat.GetString(key);
    // isNull is checked on purpose: an absent key must give a null string, while a key without a
    // value gives an empty one.
    if (expected.isNull()) QVERIFY(got.isNull());
    else QCOMPARE(got, expected);
}

KX_QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
