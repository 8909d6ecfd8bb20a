// MainShared: small pieces the main window's source files share (the
// thumbnail's size, file-name and filter helpers, the catalog read on its
// own thread).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdarg>

#include "CatalogHandler.h"

namespace kxmain {

constexpr int kThumbW = 263, kThumbH = 224;

inline QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// A file-dialog filter of a format's endings, both cases:
// "JPEG (*.jpg *.jpeg *.JPG *.JPEG)".
inline QString filterFor(const QString& name, const QStringList& endings) {
    QStringList lower, upper;
    for (const QString& e : endings) {
        const QString bare = e.startsWith('.') ? e.mid(1) : e;
        lower << QStringLiteral("*.") + bare.toLower();
        upper << QStringLiteral("*.") + bare.toUpper();
    }
    return QStringLiteral("%1 (%2)").arg(name, (lower + upper).join(QLatin1Char(' ')));
}

struct ParsedCatalog {
    CatalogHandler catalog;
    bool languageFailed = false;
};

// Reads the catalog of a language, or English when that fails. Runs on the
// catalog thread: plain data only, nothing of the window.
ParsedCatalog parseCatalog(const QString& progdir, const QString& language);

// While the platform's decoder reads picture, what it says goes to the log,
// where the program's own lines go, not to the terminal: libtiff's errors
// and warnings (Qt's TIFF plugin leaves libtiff's process-wide handlers,
// which print to stderr) and the plugins' own messages, each line naming
// the picture. Handles of the library's TIFF module have handlers of their
// own and are not touched.
class DecoderMessagesToLog {
public:
    explicit DecoderMessagesToLog(const char* picture);
    ~DecoderMessagesToLog();
    DecoderMessagesToLog(const DecoderMessagesToLog&) = delete;
    DecoderMessagesToLog& operator=(const DecoderMessagesToLog&) = delete;

private:
    // libtiff's TIFFErrorHandler.
    using TiffHandler = void (*)(const char* module, const char* format, va_list args);
    TiffHandler tiffErrors, tiffWarnings;
    QtMessageHandler qtMessages;
    const char* outerPicture;
};

}  // namespace kxmain
