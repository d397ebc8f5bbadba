// A new background of several MiB is deflated in parallel pieces of one stream while the
// source is read back: the rebuilt entry must still be one valid deflate stream with the right
// CRC, for the library and for other ZIP readers alike.
#include "ArchiveFixtures.h"

#include "palimor/BackgroundReplacer.h"
#include "palimor/GoodNotesArchive.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace palimor;

namespace {

const QString kTarget = QStringLiteral("attachments/0F1E2D3C-LARGE");

// Text repeats across the pieces' boundaries (what the pieces' dictionaries are for), random
// bytes do not compress at all, zeros compress to almost nothing.
QByteArray content(const QString& kind, qsizetype size)
{
    QByteArray bytes;
    if (kind == QLatin1String("text")) {
        const QByteArray line = "BT /F1 12 Tf 72 712 Td (Réunion de projet, page suivante) Tj ET\n";
        bytes = line.repeated(size / line.size() + 1).left(size);
    } else if (kind == QLatin1String("random")) {
        bytes = QByteArray(size + 4, Qt::Uninitialized);
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        bytes.truncate(size);
    } else if (kind == QLatin1String("zeros")) {
        bytes = QByteArray(size, '\0');
    } else {
        // Mixed: random stretches between text, changing within and across pieces.
        const QByteArray text = content(QStringLiteral("text"), size);
        const QByteArray noise = content(QStringLiteral("random"), size);
        for (qsizetype at = 0; at < size; at += 300'000)
            bytes += (at / 300'000) % 2 ? noise.mid(at, 300'000) : text.mid(at, 300'000);
        bytes.truncate(size);
    }
    bytes.replace(0, 5, "%PDF-");
    return bytes;
}

// Compression method and stored size of an entry, read with libzip directly.
std::pair<int, quint64> storage(const QString& archive, const QString& path)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!za)
        return {-1, 0};
    zip_stat_t st;
    zip_stat_init(&st);
    const bool found = zip_stat(za, path.toUtf8().constData(), 0, &st) == 0;
    zip_discard(za);
    return found ? std::pair<int, quint64>(st.comp_method, st.comp_size) : std::pair<int, quint64>(-1, 0);
}

} // namespace

class TestLargeReplacement : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_source;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source.goodnotes"));
        using namespace ArchiveFixtures;
        QVERIFY(write(m_source, {directory(QStringLiteral("attachments/")), file(kTarget, "%PDF-1.4 old"),
                                 file(QStringLiteral("notes/page"), QByteArray("strokes ").repeated(5000)),
                                 file(QStringLiteral("thumbnail.jpg"), jpeg(), false)}));
    }

    void rebuiltEntryReadsBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qsizetype>("size");
        const qsizetype mib = 1 << 20;
        QTest::newRow("text, 9 MiB and a bit") << QStringLiteral("text") << 9 * mib + 12345;
        QTest::newRow("random, 6 MiB") << QStringLiteral("random") << 6 * mib;
        QTest::newRow("zeros, 5 MiB less one") << QStringLiteral("zeros") << 5 * mib - 1;
        QTest::newRow("mixed, 4 MiB (the smallest done in pieces)") << QStringLiteral("mixed") << 4 * mib;
        QTest::newRow("mixed, 4 MiB less one (deflated in one go)") << QStringLiteral("mixed") << 4 * mib - 1;
    }
    void rebuiltEntryReadsBack()
    {
        QFETCH(QString, kind);
        QFETCH(qsizetype, size);
        const QByteArray with = content(kind, size);
        const QString into = m_dir.filePath(QStringLiteral("rebuilt-%1-%2.goodnotes").arg(kind).arg(size));
        BackgroundReplacer::rebuild(m_source, kTarget, with, into);

        // Read back with the CRC checked, deflated, and about as small as one stream would be.
        QCOMPARE(GoodNotesArchive::data(kTarget, into), with);
        const auto [method, compressedSize] = storage(into, kTarget);
        QCOMPARE(method, ZIP_CM_DEFLATE);
        if (kind == QLatin1String("text") || kind == QLatin1String("zeros"))
            QVERIFY2(compressedSize < quint64(size) / 50, qPrintable(QString::number(compressedSize)));
        if (kind == QLatin1String("random"))
            QVERIFY(compressedSize < quint64(size) + quint64(size) / 500);
        QCOMPARE(GoodNotesArchive::entryDigests(into).size(), 4);

        // Other readers test every entry's stream and CRC.
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (unzip.isEmpty())
            QSKIP("unzip is not installed");
        QProcess test;
        test.start(unzip, {QStringLiteral("-tq"), into});
        QVERIFY(test.waitForFinished(60000));
        QVERIFY2(test.exitCode() == 0, test.readAllStandardOutput().constData());
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QProcess zipfile;
        zipfile.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)"),
                               into});
        QVERIFY(zipfile.waitForFinished(60000));
        QCOMPARE(zipfile.exitCode(), 0);
    }
};

QTEST_MAIN(TestLargeReplacement)
#include "tst_largereplacement.moc"
