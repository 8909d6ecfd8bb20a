// The colour profiles the build makes with Little CMS: the same bytes from
// every run of their maker, whenever it runs, each with the release day as
// its creation date and a sound header.
#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "AppVersion.h"
#include "support/QtTestEnv.h"

namespace {

const char* const kProfiles[] = {"sRGB_IEC61966-2-1_black_scaled.icc", "sRGB_IEC61966-2-1_no_black_scaling.icc",
                                 "sRGB_v4_ICC_preference.icc", "ECI-RGB.V1.0.icc"};

bool makeProfiles(const QString& dir) {
    QProcess p;
    p.start(QStringLiteral(KX_PROGRAM_DIR "/kx_make_profiles"), {dir});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

uint32_t be32(const QByteArray& b, int at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

uint16_t be16(const QByteArray& b, int at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

}  // namespace

class ProfilesTest : public QObject {
    Q_OBJECT
private slots:
    void sameBytesFromEveryRun();
};

// Two runs in different seconds give the same bytes, and the build's own
// profiles are those bytes. The creation date is the release day at
// midnight; a profile ID, where there is one, is the MD5 of the profile
// with the ID, flags and rendering intent zeroed.
void ProfilesTest::sameBytesFromEveryRun() {
    QTemporaryDir first, second;
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(makeProfiles(first.path()));
    // The second run starts in a later second than the first one ended.
    const qint64 ended = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == ended) QThread::msleep(20);
    QVERIFY(makeProfiles(second.path()));
    for (const char* name : kProfiles) {
        const QByteArray bytes = ReadBytes(first.filePath(name));
        QVERIFY2(bytes.size() > 128, name);
        QVERIFY2(ReadBytes(second.filePath(name)) == bytes, name);
        QVERIFY2(ReadBytes(QStringLiteral(KX_ICC_DIR "/") + name) == bytes, name);
        QCOMPARE(be32(bytes, 0), uint32_t(bytes.size()));
        QCOMPARE(bytes.mid(36, 4), QByteArray("acsp"));
        const QList<int> date{be16(bytes, 24), be16(bytes, 26), be16(bytes, 28),
                              be16(bytes, 30), be16(bytes, 32), be16(bytes, 34)};
        QCOMPARE(date, (QList<int>{kxversion::kReleaseYear, kxversion::kReleaseMonth, kxversion::kReleaseDay, 0, 0, 0}));
        const QByteArray id = bytes.mid(84, 16);
        if (id == QByteArray(16, '\0')) continue;
        QByteArray hashed = bytes;
        for (const auto& [at, size] : {std::pair{44, 4}, std::pair{64, 4}, std::pair{84, 16}})
            hashed.replace(at, size, QByteArray(size, '\0'));
        QCOMPARE(id, QCryptographicHash::hash(hashed, QCryptographicHash::Md5));
    }
}

KX_QTEST_MAIN(ProfilesTest)
#include "tst_profiles.moc"
