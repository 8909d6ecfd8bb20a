/*
 * Lists a folder's files, finds a file's neighbours in that listing, and steps a slide show
 * through a listing. Neighbours::Compute keeps the last listing and file name, so repeated calls
 * for the same folder and file do no work; Invalidate forces a fresh listing. RunDiaShow owns no
 * window: it calls load and show for each file, reacts to the code show returns, and asks loop at
 * the end of each pass.
 */
#include "FolderWalk.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace kxwalk {

QStringList ListFolder(const QString& folder, bool withHidden) {
    QDir dir(folder);
    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    // Hidden lets Qt return dot files at all; without it the loop below still drops leading-dot
    // names, whatever the filter returned.
    if (withHidden) filters |= QDir::Hidden;
    const QStringList names = dir.entryList(filters, QDir::Name | QDir::IgnoreCase);
    QStringList out;
    for (const QString& n : names) {
        if (!withHidden && n.startsWith('.')) continue;
        out << dir.filePath(n);
    }
    return out;
}

bool IsVideo(const QString& path) {
    static const char* const kinds[] = {".mpg", ".mpeg", ".m1v", ".m2v", ".avi", ".asf", ".wmv",
                                        ".mp4", ".mov",  ".3gp", ".3g2", ".m2ts", ".m2t", ".mts"};
    // Skips the first character, then looks for an ending anywhere in the rest, case as written:
    // "/pics/clip.mp4" matches, "/pics/CLIP.MP4" does not.
    const QString rest = path.mid(1);
    for (const char* k : kinds)
        if (rest.contains(QLatin1String(k))) return true;
    return false;
}

void Neighbours::Compute(const QString& folder, const QString& fileName) {
    if (folder != cachedFolder) {
        cachedFolder = folder;
        // The listing keeps hidden files; forName is cleared so the early return below cannot
        // reuse results from the old folder.
        listing = ListFolder(folder, true);
        forName.clear();
    }
    if (fileName == forName && !forName.isEmpty()) return;
    forName = fileName;
    previous.clear();
    next.clear();
    auto skipped = [](const QString& path) {
        const QString name = path.mid(path.lastIndexOf('/') + 1);
        return name.startsWith('.') || name.endsWith(QLatin1String(".ini")) || name.endsWith(QLatin1String(".lnk"));
    };
    QStringList usable;
    for (const QString& p : listing)
        if (!skipped(p)) usable << p;
    for (int i = 0; i < usable.size(); ++i) {
        // Compares bare names, so fileName carries no folder; with no match previous and next stay
        // empty.
        if (usable[i].mid(usable[i].lastIndexOf('/') + 1) != fileName) continue;
        if (i > 0) previous = usable[i - 1];
        if (i + 1 < usable.size()) next = usable[i + 1];
        break;
    }
    first = usable.isEmpty() ? QString() : usable.first();
    last = usable.isEmpty() ? QString() : usable.last();
    const QString current = QDir(folder).filePath(fileName);
    // current is built as ListFolder builds its paths, so the current file is never offered as its
    // own first or last.
    if (first == current) first.clear();
    if (last == current) last.clear();
}

DiaShowResult RunDiaShow(const QStringList& files, const std::function<bool()>& loop,
                         const std::function<bool(const QString&)>& load,
                         const std::function<int(const QString&, int, int)>& show, const std::function<bool()>& stopped) {
    DiaShowResult r;
    const int n = int(files.size());
    // history[k] is the listing index of the k-th file shown on the current forward path; slot 0
    // is unused, and since those indices only rise, k stays within n.
    std::vector<int> history(size_t(n) + 1, 0);
    for (;;) {
        int shown = 0;
        int i = 0;
        bool anyShown = false;
        while (i < n) {
            if (stopped && stopped()) {
                r.stopped = true;
                return r;
            }
            const QString& path = files[i];
            const bool ok = load(path);
            // A video counts as shown even when load fails, since the viewer plays it.
            if (!ok && !IsVideo(path)) {
                ++i;
                continue;
            }
            ++shown;
            ++r.shownTotal;
            anyShown = true;
            history[size_t(shown)] = i;
            const int code = show(path, i + 1, shown);
            if (code == -1) {
                r.stopped = true;
                return r;
            }
            if (code == 1) {
                // Example: a, b and c all open; a is shown as 1 (history[1]=0), b as 2
                // (history[2]=1); back at b sets i=0 and shown=0, so a loads again and is counted
                // 1.
                if (shown >= 2) {
                    // The previously shown file comes next, counted as it was.
                    i = history[size_t(shown - 1)];
                    shown -= 2;
                } else {
                    i = 0;
                    shown = 0;
                }
                continue;
            }
            if (code == 2) {
                i = 0;
                shown = 0;
                continue;
            }
            // Forward, and any code not handled above, moves on to the next index.
            ++i;
        }
        // A looping show over a folder where nothing opens would never end.
        if (!anyShown || !loop || !loop()) return r;
    }
}

}  // namespace kxwalk

