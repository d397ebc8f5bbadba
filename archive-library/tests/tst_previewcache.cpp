// The upkeep of the user's cache of preview-reference values too large for an attribute: what
// no reference has used for long is removed, and nothing else.

#include "palimor/ApercuFinder.h"
#include "palimor/Digest.h"
#include "PreviewReferenceStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace palimor;
namespace Apercu = palimor::ApercuFinder;

namespace {

constexpr qint64 kDay = 24 * 60 * 60;

bool setModified(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class TestPreviewCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;   // the cache's folder of values
    QByteArray m_previousCache;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath("cache")));
        m_folder = m_dir.filePath("cache/palimor/apercu");
    }
    void cleanupTestCase() { qputenv("XDG_CACHE_HOME", m_previousCache); }

    void init()
    {
        QVERIFY(QDir(m_dir.filePath("cache")).removeRecursively());
        QVERIFY(QDir().mkpath(m_folder));
    }

    // One item in the cache's folder, left unused as long as `age` days before the upkeep.
    void removeUnusedValues_data()
    {
        QTest::addColumn<QString>("kind");   // what stands under the name
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("removed");

        QTest::newRow("value unused for 200 days") << "value" << 200 << true;
        QTest::newRow("value unused for 181 days") << "value" << 181 << true;
        QTest::newRow("value used 179 days ago") << "value" << 179 << false;
        QTest::newRow("value used today") << "value" << 0 << false;
        QTest::newRow("content that is not its name's") << "other content" << 200 << false;
        QTest::newRow("name in capitals") << "capitals" << 200 << false;
        QTest::newRow("name that is no digest") << "no digest" << 200 << false;
        QTest::newRow("symbolic link to a value") << "link" << 200 << false;
        QTest::newRow("folder") << "folder" << 200 << false;
        QTest::newRow("named pipe") << "fifo" << 200 << false;
        QTest::newRow("another user's value") << "another user" << 200 << false;
    }
    void removeUnusedValues()
    {
        QFETCH(QString, kind);
        QFETCH(int, age);
        QFETCH(bool, removed);

        const qint64 now = QDateTime(QDate(2031, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
        const QByteArray content = "a rendering too large for an attribute";
        const QString digest = Digest::sha256(content);
        QString name = digest;
        if (kind == "capitals")
            name = digest.toUpper();
        else if (kind == "no digest")
            name = digest.left(63);
        const QString path = m_folder + QLatin1Char('/') + name;
        const QString elsewhere = m_dir.filePath("elsewhere");

        if (kind == "value" || kind == "capitals" || kind == "no digest" || kind == "another user") {
            QVERIFY(writeFile(path, content));
        } else if (kind == "other content") {
            QVERIFY(writeFile(path, content + " changed"));
        } else if (kind == "link") {
            QVERIFY(writeFile(elsewhere, content));
            QVERIFY(setModified(elsewhere, now - 200 * kDay));
            QVERIFY(QFile::link(elsewhere, path));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (kind == "another user") {
            if (::geteuid() != 0)
                QSKIP("only the superuser can give a file to another user");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        QVERIFY(setModified(path, now - age * kDay));

        Apercu::removeUnusedValues(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));

        QCOMPARE(!exists(path), removed);
        if (kind == "link")
            QVERIFY(QFile::exists(elsewhere));
        // Nothing is left beside it, set aside or otherwise.
        const QStringList left = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, removed ? QStringList() : QStringList{name});
    }

    // A value the cache has held unused for long is kept when a reference uses it again before
    // the upkeep: read for a picture, or named by a reference written since. Writing another
    // value is what runs the upkeep.
    void useKeepsAValue_data()
    {
        QTest::addColumn<QString>("use");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unused") << "none" << false;
        QTest::newRow("read for a picture") << "read" << true;
        QTest::newRow("named by a new reference") << "write" << true;
    }
    void useKeepsAValue()
    {
        QFETCH(QString, use);
        QFETCH(bool, kept);

        Apercu::Reference reference;
        reference.vignette = QString(64, QLatin1Char('a'));
        reference.fond = QStringLiteral("attachments/page");
        reference.rendu = QByteArray(200 * 1024, 'r');
        const QByteArray value = *Apercu::encodeReference(reference);
        const QString document = m_dir.filePath("Document.goodnotes");
        QVERIFY(writeFile(document, "a document"));
        if (!Apercu::writeAttribute(document, value))
            QSKIP("the test folder's filesystem has no user extended attributes");
        const QString path = m_folder + QLatin1Char('/') + Digest::sha256(value);
        if (!QFile::exists(path))
            QSKIP("this filesystem keeps the whole value in the attribute");
        // Unused for 200 days as of the upkeep below.
        QVERIFY(setModified(path, QDateTime::currentSecsSinceEpoch() - 200 * kDay));

        if (use == "read") {
            QCOMPARE(Apercu::readAttribute(document), std::optional<QByteArray>(value));
        } else if (use == "write") {
            const QString another = m_dir.filePath("Another.goodnotes");
            QVERIFY(writeFile(another, "another document"));
            QVERIFY(Apercu::writeAttribute(another, value));
        }
        // Another value, written for a third document, runs the upkeep.
        reference.rendu = QByteArray(200 * 1024, 's');
        const QString third = m_dir.filePath("Third.goodnotes");
        QVERIFY(writeFile(third, "a third document"));
        QVERIFY(Apercu::writeAttribute(third, *Apercu::encodeReference(reference)));

        QCOMPARE(QFile::exists(path), kept);
        QCOMPARE(Apercu::readAttribute(document).has_value(), kept);
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size(), kept ? 2 : 1);
    }
};

QTEST_MAIN(TestPreviewCache)
#include "tst_previewcache.moc"
