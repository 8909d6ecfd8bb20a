// Main: the information area: thumbnail, the four information lines, the
// flag words and the small buttons under the thumbnail.
#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cstring>

#include "MainShared.h"
#include "OwnOperator.h"
#include "PictureBox.h"
#include "View.h"

using kxmain::kThumbH;
using kxmain::kThumbW;

// Rebuilds the thumbnail. With a reader object and a picture, a reduced copy (or the picture
// itself) is converted through View, honouring the alpha, colour-management and area boxes. With
// clear set or nothing loaded, the area box is unticked and one pixel of window colour is
// stretched over the box.
void Main::UpdatePreview(bool clear) {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    // No branch returns early, so this cursor is always restored at the end.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    areaFrameShown = false;  // a rebuilt thumbnail has no frame
    if (!clear && objr && img) {
        pictureBoxPreview->setMode(PictureBox::Zoom);
        // A failed reduction leaves the picture to be converted as it is.
        KX_GfxBuffer* reduced = nullptr;
        // The reduction aims at kThumbW x kThumbH.
        kxown::ReduceForPreview(app.Library, img, kThumbW, kThumbH, true, &reduced);
        QImage bitmap;
        {
            // The enclosing braces destroy the converter before reduced, the buffer it was built
            // on, is freed below.
            View converter(app.Library, reduced ? reduced : img, KX_GetMetaData(), checkBoxAlpha->isChecked(),
                           checkBoxAutoCM->isChecked(), checkBoxArea->isChecked(), ui, nullptr);
            bitmap = converter.image();
        }
        KXSUP_FreeGfxBuffer(reduced);
        pictureBoxPreview->setImage(bitmap);
        // The info lines describe the full picture, not the reduced copy.
        UpdateImageInfo(img);
    } else {
        checkBoxArea->setChecked(false);
        pictureBoxPreview->setMode(PictureBox::Stretch);
        QImage dot(1, 1, QImage::Format_RGB888);
        dot.fill(palette().color(QPalette::Window));
        pictureBoxPreview->setImage(dot);
        UpdateImageInfo(nullptr);
    }
    QApplication::restoreOverrideCursor();
    buttonStatus->setFocus();
}

// Every optional button starts out hidden or disabled. The branches below turn back on only what
// this image warrants.
void Main::UpdateImageInfo(KX_GfxBuffer* image) {
    // The commands work on the current picture, whatever the thumbnail shows.
    enablePictureCommands(KX_GetGfxBuffer() != nullptr);
    buttonCrop->setEnabled(false);
    buttonTransform->setEnabled(false);
    checkBoxBackFwd->setVisible(false);
    for (QPushButton* b : {buttonBackward, buttonForward, buttonFullBackward, buttonFullForward}) {
        b->setEnabled(false);
        b->setVisible(false);
    }
    buttonView->setVisible(false);
    // The reader's names describe the image only while it is as read.
    const bool fresh = !app.Undone && !app.Modified && !app.SavedChanges;
    if (image) {
        checkBoxBackFwd->setVisible(true);
        buttonGfxInfo->setVisible(true);
        UpdateMetaStatus();
        buttonView->setVisible(checkBoxBackFwd->isChecked());
        QFont f = labelFileName->font();
        const QString last = QString::fromStdString(app.LastFile);
        // An undo makes a picture of the clipboard no longer virtual; it
        // still has no file name.
        if (!app.IsVirtual && !last.isEmpty()) {
            if (checkBoxBackFwd->isChecked()) updateNavButtons();
            if (app.Modified) {
                f.setItalic(true);
                // Names of 40 characters or more are cut to 40: the first 36 plus "...*" when
                // modified, or the first 37 plus "..." otherwise. Shorter modified names just get
                // "*".
                labelFileName->setText(last.size() >= 40 ? last.left(36) + QStringLiteral("...*") : last + QStringLiteral("*"));
            } else {
                f.setItalic(false);
                labelFileName->setText(last.size() >= 40 ? last.left(37) + QStringLiteral("...") : last);
            }
        } else {
            f.setItalic(false);
            const QString t = Msg("TXT_NO_FILE_ATTACHED");
            labelFileName->setText(t.size() >= 40 ? t.left(37) + QStringLiteral("...") : t);
        }
        labelFileName->setFont(f);
        // A picture from the platform decoder has only a stand-in reader:
        // it is named by the decoder's format and has no subtype.
        const bool decoded = !app.DecoderFormat.empty();
        // The format reads TXT_BUFFER unless the picture is fresh and a reader object exists. In
        // that case it is the decoder's format when set, otherwise the reader's name.
        const QString format = !(fresh && objr) ? Msg("TXT_BUFFER")
                               : decoded        ? QString::fromStdString(app.DecoderFormat)
                                                : QString::fromUtf8(objr->FormatName);
        labelFileInfo->setText(QStringLiteral("%1 %2 x %3 x %4").arg(format).arg(image->Width).arg(image->Height).arg(image->ColorDepth));
        if (fresh && objr && decoded) {
            labelSubType->setText(QStringLiteral("Subtype: none"));
        } else if (fresh && objr) {
            const uint32_t id = objr->SubFormatId;
            // Only ids 0..15 are looked up. A larger id, or an empty name, shows "Subtype: none".
            const QString sub = id < 16 ? QString::fromUtf8(objr->SubFormatNames[id]) : QString();
            labelSubType->setText(sub.isEmpty() ? QStringLiteral("Subtype: none") : sub);
        } else {
            labelSubType->setText(Msg("TXT_NO_SUBTYPE2"));
        }
        QString flags;
        // Lossless crop and transform rewrite the file the picture came from, so they are enabled
        // only for an unchanged JPEG read.
        if (fresh && objr && std::strcmp(objr->FormatName, "JPEG") == 0) {
            buttonCrop->setEnabled(true);
            buttonTransform->setEnabled(true);
        }
        if (IsHamBuffer(image)) {
            // HAM is named only at depths 6 and 8; any other depth adds no word.
            if (image->ColorDepth == 6) flags += QStringLiteral(" HAM6");
            else if (image->ColorDepth == 8) flags += QStringLiteral(" HAM8");
        }
        if (IsEhbBuffer(image)) flags += QStringLiteral(" EHB");
        // Alpha flags are read only from buffers of version 3 or later. Several flags can apply at
        // once.
        if (image->Version >= 3) {
            if (image->AlphaType & KXALPHA_CHANNEL16) flags += QStringLiteral(" 16 Bit Alpha");
            if (image->AlphaType & KXALPHA_CHANNEL8) flags += QStringLiteral(" 8 Bit Alpha");
            if (image->AlphaType & KXALPHA_MULTICOLOR) flags += QStringLiteral(" 8 Bit AlphaMap");
            if (image->AlphaType & KXALPHA_SINGLECOLOR)
                flags += QStringLiteral(" Transparent Color (%1)").arg(KXSUP_AlphaIndex(image));
        }
        if (KXOSpecialInfo* meta = KX_GetMetaData()) {
            // When both are present, ICC data takes precedence over an sRGB name.
            if (meta->IccData) flags += QStringLiteral(" ICC");
            else if (meta->IccName) flags += QStringLiteral(" sRGB");
        }
        // Each flag starts with a space, which mid(1) removes from the first one.
        labelFileFlags->setText(flags.isEmpty() ? Msg("TXT_NO_SPECIAL_FLAGS") : flags.mid(1));
    } else {
        buttonMeta->setVisible(false);
        buttonGfxInfo->setVisible(false);
        buttonICCInfo->setVisible(false);
        labelFileInfo->setText(Msg("TXT_NO_PICTUREINFO"));
        labelSubType->setText(Msg("TXT_NO_SUBTYPE"));
        labelFileFlags->setText(Msg("TXT_NO_SPECIAL_FLAGS"));
        labelFileName->setText(Msg("TXT_NO_FILE_LOADED"));
        QFont f = labelFileName->font();
        f.setItalic(false);
        labelFileName->setFont(f);
        UpdateMetaStatus();
    }
    if (__kxlib_log_global) {
        for (QLabel* l : {labelFileInfo, labelSubType, labelFileFlags, labelFileName})
            __kxlib_log_global->Log(1, "%-16s: '%s'\n", "kaxon5", l->text().toUtf8().constData());
    }
    buttonStatus->setFocus();
}

// Hides or disables every metadata and colour-management control, then shows them again only for a
// loaded picture whose metadata is read.
void Main::UpdateMetaStatus() {
    buttonMeta->setVisible(false);
    // A stripped or converted profile takes its button with it.
    buttonICCInfo->setVisible(false);
    buttonCM->setEnabled(false);
    buttonCMApply->setEnabled(false);
    buttonCMStrip->setEnabled(false);
    // Without a picture there is nothing to apply a profile to (a reader
    // that failed may still hold a record).
    KXOSpecialInfo* m = checkBoxMetaLoad->isChecked() && KX_GetGfxBuffer() ? KX_GetMetaData() : nullptr;
    if (m) {
        // Any set field shows the metadata button. IccData also enables the three CM buttons and
        // the ICC info button; an IccName without data shows only the metadata button.
        if (m->Anno || m->Auth || m->Compression || m->Copy || m->Exif || m->Iptc || m->More1 || m->More2 || m->More3 ||
            m->More4 || m->Name || m->Orientation || m->Xmp0 || m->Xmp1 || m->IccData || m->IccName)
            buttonMeta->setVisible(true);
        if (m->IccData) {
            buttonCM->setEnabled(true);
            buttonCMApply->setEnabled(true);
            buttonCMStrip->setEnabled(true);
            buttonICCInfo->setVisible(true);
        }
    }
    buttonStatus->setFocus();
}

void Main::updateNavButtons() {
    // Neighbours are computed from the remembered folder and the last file. Each of the four
    // buttons shows, but is enabled only when its target is non-empty.
    neighbours.Compute(loadRememberPath, QString::fromStdString(app.LastFile));
    const struct {
        QPushButton* b;
        const QString& target;
    } rows[] = {{buttonBackward, neighbours.previous}, {buttonForward, neighbours.next},
                {buttonFullBackward, neighbours.first}, {buttonFullForward, neighbours.last}};
    for (const auto& r : rows) {
        r.b->setVisible(true);
        r.b->setEnabled(!r.target.isEmpty());
    }
}
