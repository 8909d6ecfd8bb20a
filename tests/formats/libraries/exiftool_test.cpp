// The metadata tool and the raw metadata importer: the importer's slots,
// placeholder pictures and refusals; exiftool's arguments (fake), its
// standard output straight into the temporary file, the packet landing in
// the module's own slot; real exiftool on the XMP our JPEG writer wrote.
#include "converter_helpers.h"
#include "formats/libraries/kxoExifTool.h"
#include "formats/libraries/kxoJFIF.h"
#include "formats/libraries/kxoRAWMeta_Import.h"

using namespace convtest;

namespace {
// Builds the Module wrapper with the given settings in KXIO_DEVICE mode, the only mode the bare
// objects further down accept, and turns metadata loading on before any Load.
template <class T>
struct Device : Module<T> {
    explicit Device(const Settings& s) : Module<T>(s, KXIO_DEVICE) { this->obj.SetLoadMeta(1); }
};
}  // namespace

TEST(RawMetaImport, EachSlotAndThePlaceholder) {
    Scratch dir;
    Bytes block(100);
    // Byte i is i*7+1 cut to 8 bits: 1, 8, 15 and so on. At i = 73 this gives 512, which wraps to
    // 0, so the block holds a zero inside it. The text slots are therefore compared with memcmp
    // over all 100 bytes, not as strings.
    for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)(i * 7 + 1);
    ASSERT_TRUE(KXT_WriteBytes(dir / "block.rawmeta", block));
    // Each row gives a FORMAT, extra settings, and the width, height and depth the picture should
    // get. A DEPTH the importer does not take, such as 16 for Xmp1, leaves the default of 8, while
    // 24 and 48 are kept.
    struct Row {
        const char* format;
        Settings more;
        uint32_t width, height, depth;
    } rows[] = {
        {"IPTC", {}, 1, 1, 8},
        {"exif", {{"DEPTH", "24"}, {"WIDTH", "4"}, {"HEIGHT", "2"}}, 4, 2, 24},
        {"XMP0", {{"DEPTH", "48"}}, 1, 1, 48},
        {"Xmp1", {{"DEPTH", "16"}}, 1, 1, 8},
        {"nonsense", {}, 1, 1, 8},  // counts as EXIF
        {"anno", {}, 1, 1, 8},
        {"AUTH", {}, 1, 1, 8},
        {"COPY", {}, 1, 1, 8},
        {"NAME", {}, 1, 1, 8},
    };
    // Every format reads the same block, so each row also shows that the block lands in one slot
    // and every other slot stays empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        Settings s = r.more;
        s["FORMAT"] = r.format;
        s["LOADNAME"] = dir / "block.rawmeta";
        Device<kxoRAWMeta_Import> m(s);
        ASSERT_EQ(m.Load(), 0u);
        KX_GfxBuffer* b = m.Image();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Width, r.width);
        EXPECT_EQ(b->Height, r.height);
        EXPECT_EQ(b->ColorDepth, r.depth);
        EXPECT_EQ(b->PixelBits, r.depth);
        // The buffer is sized from the settings: WIDTH 4, HEIGHT 2 and DEPTH 24 give 4*2*24/8 = 24
        // bytes, DEPTH 48 alone gives 6, and the default 1 x 1 x 8 gives 1.
        ASSERT_EQ(b->BufferSize, r.width * r.height * r.depth / 8);
        for (uint32_t i = 0; i < b->BufferSize; ++i) ASSERT_EQ(b->Data[i], 0);
        // The pixels and all 768 palette bytes (256 entries of three) are zero, so the picture
        // carries nothing of the file's bytes.
        for (int i = 0; i < 768; ++i) ASSERT_EQ(b->Palette[i], 0);
        KXOSpecialInfo* info = m.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        const std::string f = r.format;
        // A null slot becomes an empty Bytes, so an untouched slot matches the empty expectation
        // without being dereferenced.
        auto bytes = [&](const uint8_t* p, uint32_t n) { return p ? Bytes(p, p + n) : Bytes(); };
        EXPECT_EQ(bytes(info->Iptc, info->IptcSize), f == "IPTC" ? block : Bytes());
        // Formats are matched without regard to case, and a name the importer does not know, like
        // nonsense, goes to the Exif slot.
        EXPECT_EQ(bytes(info->Exif, info->ExifSize), f == "exif" || f == "nonsense" ? block : Bytes());
        EXPECT_EQ(bytes(info->Xmp0, info->Xmp0Size), f == "XMP0" ? block : Bytes());
        EXPECT_EQ(bytes(info->Xmp1, info->Xmp1Size), f == "Xmp1" ? block : Bytes());

        // The four text slots are checked by pointer: only the one named by the format may be set.
        for (auto [word, field] : {std::pair{"anno", info->Anno}, std::pair{"AUTH", info->Auth}, std::pair{"COPY", info->Copy},
                                   std::pair{"NAME", info->Name}}) {
            if (f == word) {
                ASSERT_NE(field, nullptr);
                // The bytes as they are, then the zero the importer adds.
                EXPECT_EQ(memcmp(field, block.data(), block.size()), 0);
                // Index 100, one past the copied block, holds the terminator, so a text slot is
                // one byte longer than the file.
                EXPECT_EQ(field[block.size()], 0);
            } else {
                EXPECT_EQ(field, nullptr) << word;
            }
        }
    }
}

// Every row fails before a picture exists, so Image stays null; the code tells which check stopped
// each one.
TEST(RawMetaImport, Refusals) {
    Scratch dir;
    ASSERT_TRUE(KXT_WriteFile(dir / "empty.rawmeta", ""));
    // A one-byte file gets past the reading checks, so the last two rows fail only on the picture
    // size.
    ASSERT_TRUE(KXT_WriteFile(dir / "one.rawmeta", "x"));
    mkdir((dir / "folder.rawmeta").c_str(), 0700);
    struct Row {
        const char* what;
        Settings settings;
        uint32_t expected;
    } rows[] = {
        {"no LOADNAME", {}, KXERR_FILENOTFOUND},
        {"missing file", {{"LOADNAME", dir / "missing"}}, KXERR_FILENOTFOUND},
        {"name longer than 255", {{"LOADNAME", "/" + std::string(300, 'n')}}, KXERR_FILENOTFOUND},
        {"empty file for a byte block", {{"LOADNAME", dir / "empty.rawmeta"}, {"FORMAT", "IPTC"}}, KXERR_NOMEMORY},
        // A stream that cannot be read (a folder) is an error, not an empty slot.
        {"unreadable", {{"LOADNAME", dir / "folder.rawmeta"}, {"FORMAT", "ANNO"}}, KXERR_EOF},
        {"no size", {{"LOADNAME", dir / "one.rawmeta"}, {"WIDTH", "0"}}, KXERR_FILEREQUIREMENTS},
        {"huge", {{"LOADNAME", dir / "one.rawmeta"}, {"WIDTH", "100000"}, {"HEIGHT", "100000"}, {"DEPTH", "48"}},
         KXERR_FILEREQUIREMENTS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Device<kxoRAWMeta_Import> m(r.settings);
        EXPECT_EQ(m.Load(), r.expected);
        EXPECT_EQ(m.Image(), nullptr);
    }
    // An empty text file gives an empty text.
    Device<kxoRAWMeta_Import> text({{"LOADNAME", dir / "empty.rawmeta"}, {"FORMAT", "ANNO"}});
    // An empty IPTC block is refused, but an empty text file loads and leaves Anno as a string
    // holding just the terminator.
    ASSERT_EQ(text.Load(), 0u);
    ASSERT_NE(text.obj.GetSpecialInfo()->Anno, nullptr);
    EXPECT_STREQ(text.obj.GetSpecialInfo()->Anno, "");

    // Built from nullptr and outside the device wrapper, the importer has no accepted I/O mode
    // yet.
    kxoRAWMeta_Import m(nullptr);
    EXPECT_EQ(m.SetIOMode(KXIO_FILE), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    // CheckFile answers by I/O mode alone: the same name gives 0 for KXIO_FILE and 1 for
    // KXIO_DEVICE.
    EXPECT_EQ(m.CheckFile(nullptr, "x", KXIO_FILE), 0u);
    EXPECT_EQ(m.CheckFile(nullptr, "x", KXIO_DEVICE), 1u);
    // Without device mode, Load gives KXERR_NOTSUPPORTED rather than the missing-name code that
    // device mode gives when LOADNAME is absent.
    EXPECT_EQ(m.Load(), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
}

TEST(ExifToolDevice, ArgumentsStandardOutputAndThePacketInTheModulesSlot) {
    UseRunner();
    Scratch dir;
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    ASSERT_TRUE(KXT_WriteFile(dir / "packet.xmp", packet));
    // In fixture mode the fake answers with the packet file, which must come back unchanged in
    // Xmp1.
    Fake fake(dir, "exiftool", "fixture", dir / "packet.xmp");
    // The input name holds spaces and a shell command substitution; it must reach the program as
    // one argument and never be run.
    const std::string input = dir / "photo $(touch pwned).jpg";
    Device<kxoExifTool> m({{"EXIFTOOL_PATH", FakeTool()}, {"LOADNAME", input}});
    ASSERT_EQ(m.Load(), 0u);
    const std::string out = m.obj.Output.Name;
    // The program's standard output goes to a temporary file whose name carries exiftool and ends
    // in raw.
    EXPECT_TRUE(IsTempName(out, "exiftool", "raw")) << out;
    // Without -L: the text stays UTF-8.
    EXPECT_EQ(fake.Calls(), (std::vector<Args>{{"-xmp", "-b", input}}));
    // No pwned file means the substitution in the name was passed along as text and not executed.
    EXPECT_FALSE(Exists(dir / "pwned"));
    // The output is the run's only file: no record of the command beside it.
    const std::string stem = out.substr(0, out.size() - 3);
    EXPECT_FALSE(Exists(stem + "bat"));
    // Exactly one temporary file shares that stem, and it is the output itself.
    EXPECT_EQ(TempFilesLike(stem), 1);
    KXOSpecialInfo* info = m.obj.GetSpecialInfo();
    ASSERT_NE(info, nullptr);
    // The packet lands in Xmp1 and arrives byte for byte as the fake sent it.
    ASSERT_NE(info->Xmp1, nullptr);
    EXPECT_EQ(std::string((const char*)info->Xmp1, info->Xmp1Size), packet);
    KX_GfxBuffer* b = m.Image();
    ASSERT_NE(b, nullptr);
    // Load also yields a picture, one pixel wide as in the importer's rows without WIDTH.
    EXPECT_EQ(b->Width, 1u);
    // Reset deletes the output, after which no file with the stem is left.
    m.obj.Reset();
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(TempFilesLike(stem), 0);
}

TEST(ExifToolDevice, Failures) {
    UseRunner();
    Scratch dir;
    Fake fake(dir, "exiftool", "none");
    {
        // Without LOADNAME the load stops before a temporary name is chosen or the program is
        // called.
        Device<kxoExifTool> m({{"EXIFTOOL_PATH", FakeTool()}});
        EXPECT_EQ(m.Load(), static_cast<uint32_t>(KXERR_FILENOTFOUND));
        EXPECT_TRUE(m.obj.Output.Name == nullptr) << "no file before LOADNAME is known";
        EXPECT_TRUE(fake.Calls().empty());
        // A name of any length goes to the program whole.
        const std::string longName = "/" + std::string(256, 'l') + "/" + std::string(200, 'n') + ".jpg";
        Device<kxoExifTool> longPath({{"EXIFTOOL_PATH", FakeTool()}, {"LOADNAME", longName}});
        EXPECT_EQ(longPath.Load(), static_cast<uint32_t>(KXERR_EXTERNALTOOL));
        ASSERT_EQ(fake.Calls().size(), 1u);
        EXPECT_EQ(fake.Calls()[0].back(), longName);
        unlink(fake.Log.c_str());
    }
    // No XMP in the file: exiftool writes nothing, which is no packet.
    for (const char* mode : {"none", "empty"}) {
        // No output and an empty output both give the external-tool code and no picture.
        fake.Mode(mode);
        Device<kxoExifTool> m({{"EXIFTOOL_PATH", FakeTool()}, {"LOADNAME", dir / "x.jpg"}});
        EXPECT_EQ(m.Load(), static_cast<uint32_t>(KXERR_EXTERNALTOOL)) << mode;
        EXPECT_EQ(m.Image(), nullptr);
    }
    // A program path that does not exist fails with the same code as a run that writes nothing.
    Device<kxoExifTool> missing({{"EXIFTOOL_PATH", dir / "no-such-tool"}, {"LOADNAME", dir / "x.jpg"}});
    EXPECT_EQ(missing.Load(), static_cast<uint32_t>(KXERR_EXTERNALTOOL));
    // Outside the device wrapper the module refuses Load and KXIO_FILE and recognises no file, as
    // the importer does.
    kxoExifTool m(nullptr);
    EXPECT_EQ(m.Load(), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    EXPECT_EQ(m.SetIOMode(KXIO_FILE), static_cast<uint32_t>(KXERR_NOTSUPPORTED));
    EXPECT_EQ(m.CheckFile(nullptr, "x", KXIO_FILE), 0u);
}

TEST(ExifToolReal, ReadsTheXmpOurJpegWriterWrote) {
    CONV_NEED_TOOL("exiftool");
    UseRunner();
    Scratch dir;
    // UTF-8 beyond Latin-1 as well: exiftool must hand it over unchanged.
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
        "<rdf:li xml:lang='x-default'>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x97\xA5</rdf:li></rdf:Alt></dc:title>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
    Buffer img = pngtest::MakeImage(24, 8, 8);
    // Zeroed, so every slot but Xmp0 is empty. The writer takes the packet from Xmp0, while the
    // reader below delivers it in Xmp1.
    KXOSpecialInfo info = {};
    info.Version = 1;
    info.Xmp0 = (uint8_t*)packet.data();
    info.Xmp0Size = (uint32_t)packet.size();
    const std::string jpeg = dir / "with xmp.jpg";
    {
        kxoJFIF w(nullptr);
        w.SetSaveName(jpeg.c_str());
        w.SetGfxBuffer(img.get());
        w.SetSaveMeta(1);
        w.SetSpecialInfo(&info);
        ASSERT_EQ(w.Save(), 0u);
        // Detaches info before w is destroyed, so the writer keeps no pointer to this stack object
        // or to the packet's bytes.
        w.SetSpecialInfo(nullptr);
    }
    Device<kxoExifTool> m({{"LOADNAME", jpeg}});
    ASSERT_EQ(m.Load(), 0u);
    KXOSpecialInfo* got = m.obj.GetSpecialInfo();
    ASSERT_NE(got, nullptr);
    ASSERT_NE(got->Xmp1, nullptr);
    // The comparison is exact, so the xpacket wrapper and every multi-byte UTF-8 sequence must
    // survive both the JPEG write and exiftool's output.
    EXPECT_EQ(std::string((const char*)got->Xmp1, got->Xmp1Size), packet);

    // A JPEG without XMP: nothing to deliver, 32.
    const std::string plain = dir / "plain.jpg";
    {
        // Without SetSaveMeta the writer stores no XMP, so exiftool has nothing to print.
        kxoJFIF w(nullptr);
        w.SetSaveName(plain.c_str());
        w.SetGfxBuffer(img.get());
        ASSERT_EQ(w.Save(), 0u);
    }
    Device<kxoExifTool> none({{"LOADNAME", plain}});
    EXPECT_EQ(none.Load(), static_cast<uint32_t>(KXERR_EXTERNALTOOL));
}
