/*
 * Sets up a throwaway program layout inside a QTemporaryDir, namely copied locale resources, a
 * user home, locks, pictures and a settings pad, and turns it into MainOptions for a ScriptedUi.
 * Every Sandbox path comes from that one temporary folder, so the constructor builds the tree
 * before options() or dirsOf() are used. Free helpers write and read picture files, render PDFs
 * through pdftoppm, run other programs in a fixed C.UTF-8 locale, switch this process's locale for
 * a scope, and check the build's module catalogue.
 */
#include "support/QtTestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <clocale>

#include "DialogKXList.h"
#include "core/kxlib.h"

namespace {
// Copies the tree by recursing into each subfolder; QFile::copy leaves any file that already
// exists at the target unchanged.
void copyTree(const QString& from, const QString& to) {
    QDir src(from);
    QDir().mkpath(to);
    for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir()) copyTree(fi.filePath(), to + "/" + fi.fileName());
        else QFile::copy(fi.filePath(), to + "/" + fi.fileName());
    }
}
}  // namespace

// The locale resources are copied so the program finds them under progDir(); the archive folder is
// created empty.
Sandbox::Sandbox(const QStringList& extraSettings) {
    copyTree(QStringLiteral(KX_SOURCE_DIR "/Resources/Locale"), progDir() + "/Resources/Locale");
    QDir().mkpath(progDir() + "/ENV/Kaxon5-Library");
    QDir().mkpath(userHome());
    QDir().mkpath(lockDir());
    QDir().mkpath(pictures());
    writeSettings(extraSettings);
}

// Truncate makes each call replace the whole pad, and ONLINE_UPDATE=NO is always written before
// the caller's lines.
void Sandbox::writeSettings(const QStringList& lines) const {
    QDir().mkpath(envDir());
    QFile f(envDir() + "Kaxon5.controlpad");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&f);
    // Tests never reach the network.
    out << "ONLINE_UPDATE=NO\n";
    for (const QString& l : lines) out << l << "\n";
}

// Truncate replaces any catalog of that name that copyTree brought from the source tree.
void Sandbox::writeCatalog(const QString& language, const QStringList& lines) const {
    const QString folder = progDir() + "/Resources/Locale/Catalogs/" + language;
    QDir().mkpath(folder);
    QFile f(folder + "/KX5_Main.catalog");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&f);
    for (const QString& l : lines) out << l << "\n";
}

KXBrowserDirs dirsOf(const Sandbox& box) {
    return {box.progDir(), box.envDir(), box.progDir() + "/ENV/Kaxon5-Library/", box.userHome(), 0};
}

// The first argument stands for the program name; a file is appended only when one is given.
MainOptions Sandbox::options(ScriptedUi* ui, const QString& file) const {
    MainOptions o;
    o.arguments = QStringList{QStringLiteral("kaxon5")};
    if (!file.isEmpty()) o.arguments << file;
    o.programDir = progDir();
    o.userHome = userHome();
    o.lockDir = lockDir();
    o.ui = ui;
    // The About splash is tested on its own; here it would only cover the window.
    o.splash = false;
    // The update check asked for from the menu goes to a closed local port.
    o.updateAddress = QUrl(QStringLiteral("http://127.0.0.1:1/pad.xml"));
    return o;
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the open succeeds and every byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Converting to RGB888 makes each scanline start with width*3 colour bytes, and only those are
// written, so scanline padding is left out; a 5x2 picture gives "P6\n5 2\n255\n" and then 15 bytes
// per row.
bool WritePPM(const QString& path, const QImage& image) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1());
    for (int y = 0; y < rgb.height(); ++y) f.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return true;
}

// Red rises with x, green with y, and blue stays 128; max(1, w-1) keeps a 1-pixel-wide picture
// from dividing by zero. With w=3, x values 0, 1 and 2 give red 0, 127 and 255.
QImage TestPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), 128));
    img.setPixelColor(0, 0, Qt::white);
    return img;
}

// -singlefile makes pdftoppm write dir/page.png. The result is a null image if the tool is
// missing, runs past 60 s or exits non-zero.
QImage RenderedPdfPage(const QString& pdf, const QString& dir, int dpi) {
    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    if (pdftoppm.isEmpty()) return QImage();
    QProcess render;
    render.setProcessEnvironment(OtherProgramsEnvironment());
    render.start(pdftoppm, {"-r", QString::number(dpi), "-png", "-singlefile", pdf, dir + "/page"});
    if (!render.waitForFinished(60000) || render.exitCode() != 0) return QImage();
    return QImage(dir + "/page.png");
}

// keys() is a copy taken before the loop, so removing entries while iterating is fine.
QProcessEnvironment OtherProgramsEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_")))
            env.remove(name);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Returns -2 when the program could not start, -1 for a crash or any other wait failure, and
// otherwise its exit code.
int ExecuteOtherProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(OtherProgramsEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1)) return p.error() == QProcess::FailedToStart ? -2 : -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// saved holds the current locale name before it changes; LC_NUMERIC goes back to "C" so numbers
// keep a decimal point.
InLocale::InLocale(const char* name) : saved(std::setlocale(LC_ALL, nullptr)) {
    hadLanguage = qEnvironmentVariableIsSet("LANGUAGE");
    language = qgetenv("LANGUAGE");
    qunsetenv("LANGUAGE");
    ok = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_NUMERIC, "C");
}

// LANGUAGE is put back only if it was set; otherwise it stays unset, as the constructor left it.
InLocale::~InLocale() {
    std::setlocale(LC_ALL, saved.constData());
    if (hadLanguage) qputenv("LANGUAGE", language);
}

// The union of 1x1 rectangles is the bounding box of the dark pixels; with no pixel darker than
// below, the result is an empty QRect.
QRect InkedBox(const QImage& page, int below) {
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < below) box |= QRect(x, y, 1, 1);
    return box;
}

QString ArtefactDir() {
    QString d = QStringLiteral(KX_BINARY_DIR "/artefacts");
    QDir().mkpath(d);
    return d;
}

// Only the first registration with that number counts; false when none matches.
bool OperatorReady(uint32_t number) {
    uint32_t count = 0;
    const KXOperatorReg* regs = KX_OperatorRegs(&count);
    for (uint32_t i = 0; i < count; ++i)
        if (regs[i].Number == number) return KX_IsBuilt(regs[i].ClassName);
    return false;
}

bool ReaderReady(const char* className) {
    const KXFormatReg* r = KX_FindFormatReg(className);
    return r && KX_IsBuilt(r->ClassName);
}

// Planar: rows rounded up to whole bytes, times height, times planes, so 10x2 at depth 4 takes
// 2*2*4=16 bytes. Chunky: 6 bytes per pixel at depth 48, 3 at 24, else 1. Returns null when the
// allocation reports an error.
KX_GfxBuffer* MakeGfx(uint32_t w, uint32_t h, uint32_t depth, uint32_t type) {
    uint32_t bytes = type == BITPLANE ? ((w + 7) / 8) * h * depth : w * h * (depth == 48 ? 6 : depth == 24 ? 3 : 1);
    KX_GfxBuffer* b = nullptr;
    if (KXSUP_AllocGfxBuffer(&b, 4, bytes, MEMF_CLEAR)) return nullptr;
    b->Type = type;
    b->Width = w;
    b->Height = h;
    b->ColorDepth = depth;
    b->ViewMode = KXVIEWMODE_NONE;
    b->PixelBits = type == ONEPLANE ? (depth > 8 ? depth : 8) : 0;
    b->BytesPerLine = type == BITPLANE ? (w + 7) / 8 : 0;
    return b;
}

// Orientations 5 to 8 swap the axes; with o=6 and a 4x3 picture, (0,0) lands at (2,0). 1 and
// unknown values keep the position.
QPoint UprightPos(int o, int x, int y, int w, int h) {
    switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
    }
}
