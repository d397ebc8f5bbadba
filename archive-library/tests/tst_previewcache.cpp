// The upkeep of the user's cache of preview-reference values too large for an attribute: what
// no reference has used for long is removed, and nothing else.

#include "palimor/ApercuFinder.h"
#include "palimor/Digest.h"
#include "palimor/FileServices.h"
#include "PreviewReferenceStorage.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
const QByteArray kValue = "a rendering too large for an attribute";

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

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Every item under a folder, with its type, permission bits, size, modification time and
// content digest, in name order.
QStringList snapshot(const QString& root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QFile file(path);
        const QString digest = S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly) ? Digest::sha256(file.readAll())
                                                                                      : QString();
        items.append(QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(path.mid(root.size()))
                         .arg(st.st_mode, 0, 8)
                         .arg(qint64(st.st_size))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .arg(digest));
    }
    items.append(QStringLiteral("root %1").arg(QFileInfo(root).permissions(), 0, 8));
    items.sort();
    return items;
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
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");   // what stands under the name
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("removed");

        const QString digest = Digest::sha256(kValue);
        QTest::newRow("value unused for 200 days") << digest << "file" << 200 << true;
        QTest::newRow("value unused for 181 days") << digest << "file" << 181 << true;
        QTest::newRow("value used 179 days ago") << digest << "file" << 179 << false;
        QTest::newRow("value used today") << digest << "file" << 0 << false;
        QTest::newRow("content that is not its name's") << digest << "other content" << 200 << false;
        QTest::newRow("name in capitals") << digest.toUpper() << "file" << 200 << false;
        QTest::newRow("name that is no digest") << digest.left(63) << "file" << 200 << false;
        QTest::newRow("symbolic link to a value") << digest << "link" << 200 << false;
        QTest::newRow("folder") << digest << "folder" << 200 << false;
        QTest::newRow("named pipe") << digest << "fifo" << 200 << false;
        QTest::newRow("another user's value") << digest << "another user" << 200 << false;

        // What a killed process left under the hidden names of a value being written (a 64-bit
        // number in base 36) or set aside: removed once nothing has touched it for a day.
        const QString writing = QStringLiteral(".new-3w5e11264sgsf"); // the largest number
        const QString aside = ".unused-" + digest;
        QTest::newRow("value being written, left 2 days ago") << writing << "file" << 2 << true;
        QTest::newRow("value being written today") << writing << "file" << 0 << false;
        QTest::newRow("value set aside, left 2 days ago") << aside << "file" << 2 << true;
        QTest::newRow("value set aside today") << aside << "file" << 0 << false;
        // By another process's upkeep: the value's last use is long past, its renaming is not.
        QTest::newRow("value set aside just now") << aside << "renamed just now" << 200 << false;
        QTest::newRow("hidden name in capitals") << ".new-3W5E11264SGSF" << "file" << 200 << false;
        QTest::newRow("hidden name past a 64-bit number") << ".new-3w5e11264sgsg" << "file" << 200 << false;
        QTest::newRow("hidden name without a digest") << ".unused-" + digest.left(63) << "file" << 200 << false;
        QTest::newRow("hidden name of a link") << writing << "link" << 200 << false;
        QTest::newRow("hidden name of a folder") << aside << "folder" << 200 << false;
        QTest::newRow("hidden name of another user's file") << writing << "another user" << 200 << false;
    }
    void removeUnusedValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, age);
        QFETCH(bool, removed);

        const qint64 now = kind == "renamed just now"
            ? QDateTime::currentSecsSinceEpoch()
            : QDateTime(QDate(2031, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
        const QString path = m_folder + QLatin1Char('/') + name;
        const QString elsewhere = m_dir.filePath("elsewhere");

        if (kind == "file" || kind == "another user" || kind == "renamed just now") {
            QVERIFY(writeFile(path, kValue));
        } else if (kind == "other content") {
            QVERIFY(writeFile(path, kValue + " changed"));
        } else if (kind == "link") {
            QVERIFY(writeFile(elsewhere, kValue));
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
        if (kind == "link") {
            QCOMPARE(readFile(elsewhere), kValue);
            QVERIFY(QFile::remove(elsewhere));
        }
        // Nothing is left beside it, set aside or otherwise.
        const QStringList left = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, removed ? QStringList() : QStringList{name});
    }

    // A link in the place of one of the cache's own folders, to a folder of the user's that
    // holds files named by the digest of their content (as content-addressed stores do), one of
    // them unused for 300 days. Writing and reading references, the cache's upkeep and a
    // replacement's working folders then leave that folder exactly as it was, and nothing is
    // read from it: the cache is simply not used.
    void linkedFoldersAreLeftAlone_data()
    {
        QTest::addColumn<QString>("link"); // below the cache folder
        QTest::newRow("the folder of values") << "palimor/apercu";
        QTest::newRow("the folder of records") << "palimor/work";
        QTest::newRow("the folder above both") << "palimor";
    }
    void linkedFoldersAreLeftAlone()
    {
        QFETCH(QString, link);
        const QString cache = m_dir.filePath("cache");
        QVERIFY(QDir(cache).removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(cache + QLatin1Char('/') + link).absolutePath()));

        // The user's store, with the same layout at every level a link may point it to.
        const QString store = m_dir.filePath("store");
        QVERIFY(QDir(store).removeRecursively());
        const QByteArray content = "a file of the user's store";
        const QString digest = Digest::sha256(content);
        const qint64 old = QDateTime::currentSecsSinceEpoch() - 300 * kDay;
        for (const QString& folder : {store, store + "/apercu", store + "/work"}) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QVERIFY(writeFile(folder + QLatin1Char('/') + digest, content));
            QVERIFY(writeFile(folder + "/notes.txt", "the user's notes"));
            for (const QString& name : {digest, QStringLiteral("notes.txt")})
                QVERIFY(setModified(folder + QLatin1Char('/') + name, old));
        }
        QVERIFY(QFile::link(store, cache + QLatin1Char('/') + link));
        const QStringList before = snapshot(store);

        // A document whose attribute names the store's file as a cached value, and another one
        // given a reference too large for an attribute.
        const QString document = m_dir.filePath("Document.goodnotes");
        QVERIFY(writeFile(document, "a document"));
        const bool attributes = FileServices::setExtendedAttribute(document, Apercu::nomAttribut(),
                                                                   "palimor-apercu-sha256:" + digest.toLatin1());
        if (attributes)
            QCOMPARE(Apercu::readAttribute(document), std::nullopt);
        Apercu::Reference reference;
        reference.vignette = QString(64, QLatin1Char('a'));
        reference.fond = QStringLiteral("attachments/page");
        reference.rendu = QByteArray(200 * 1024, 'r');
        const QString another = m_dir.filePath("Another.goodnotes");
        QVERIFY(writeFile(another, "another document"));
        Apercu::writeAttribute(another, *Apercu::encodeReference(reference));
        Apercu::removeUnusedValues(QDateTime::currentDateTimeUtc());
        // A replacement's working folder, made and removed, and the upkeep of the records of
        // killed runs that comes with it.
        const QString working = FileServices::itemReplacementDirectory(document);
        FileServices::removeItem(working);

        QCOMPARE(snapshot(store), before);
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
