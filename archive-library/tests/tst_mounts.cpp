// Documents on mounts of their own: a bind mount of the filesystem that holds the temporary
// folder, and a small filesystem that fills up. The process works in a private mount
// namespace, so that its mounts are seen by nobody else and go with it; where the system
// refuses that, the cases are skipped with the reason.

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/ReplacementService.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace palimor;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

dev_t deviceOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_dev;
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Why mounts cannot be made here, or nothing when they can (the process then has a private
// mount namespace). Must run before any thread is started.
QString enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("a private mount namespace is refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts cannot be made private: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

} // namespace

class TestMounts : public QObject {
    Q_OBJECT

public:
    explicit TestMounts(QString refused) : m_refused(std::move(refused)) {}

private:
    QString m_refused;
    QTemporaryDir m_root;
    QString m_tmp;
    QByteArray m_newPdf;

    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags,
               const QByteArray& options = QByteArray())
    {
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags,
                    options.isEmpty() ? nullptr : options.constData()) == 0)
            return true;
        m_refused = QStringLiteral("mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_tmp = m_root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        m_newPdf = PdfFixtures::makeBlankPdf({{612, 792}, {612, 792}});
    }

    void cleanup()
    {
        // No run leaves its temporary folder behind.
        QCOMPARE(namesIn(m_tmp), QStringList());
    }

    // The same filesystem as the temporary folder, through another mount: a rename between
    // the two fails, so the replacement must be built on the document's own mount.
    void documentOnABindMount()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        const QString source = m_root.filePath(QStringLiteral("source"));
        const QString mounted = m_root.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(mounted));
        if (!mount(source, mounted, nullptr, MS_BIND))
            QSKIP(qPrintable(m_refused));
        const QString doc = mounted + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        const QByteArray original = readBytes(doc);
        QCOMPARE(deviceOf(mounted), deviceOf(m_tmp));

        const ReplacementResult first =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        QVERIFY2(first.estSucces(), qPrintable(first.messageErreur().value_or(QString())));
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, doc), m_newPdf);
        const QByteArray replaced = readBytes(doc);

        // A second run adds one backup, not one per failed attempt.
        const ReplacementResult second =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        QVERIFY2(second.estSucces(), qPrintable(second.messageErreur().value_or(QString())));
        QCOMPARE(namesIn(mounted), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        QCOMPARE(readBytes(mounted + QStringLiteral("/Cours.backup-2.goodnotes")), replaced);

        BackupManager::restore(mounted + QStringLiteral("/Cours.backup.goodnotes"), doc);
        QCOMPARE(readBytes(doc), original);
        QCOMPARE(namesIn(mounted), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        QVERIFY(::umount(QFile::encodeName(mounted).constData()) == 0);
    }

    // A filesystem with room for the document and its rebuilt copy but not for the backup:
    // the working folder lies beside the document, and the failed backup leaves nothing.
    void backupOnAFullFilesystem()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        const QString staging = m_root.filePath(QStringLiteral("staging.goodnotes"));
        QVERIFY(DocumentFixtures::write(staging, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 1000 * 1000));
        const QByteArray original = readBytes(staging);
        const qint64 pages = (original.size() * 5 / 2) / 4096 + 1;

        const QString small = m_root.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        if (!mount(QStringLiteral("tmpfs"), small, "tmpfs", 0, "size=" + QByteArray::number(pages * 4096)))
            QSKIP(qPrintable(m_refused));
        const QString doc = small + QStringLiteral("/Cours.goodnotes");
        QVERIFY(QFile::copy(staging, doc));

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral("Création de la sauvegarde impossible : ")
                                               + FileServices::FileError::fromErrno(ENOSPC).description()));
        QCOMPARE(readBytes(doc), original);
        QCOMPARE(namesIn(small), QStringList{"Cours.goodnotes"});
        QVERIFY(::umount(QFile::encodeName(small).constData()) == 0);
    }
};

int main(int argc, char** argv)
{
    // Before anything can start a thread: a process that shares its filesystem context with
    // threads cannot leave its mount namespace.
    const QString refused = enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMounts test(refused);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mounts.moc"
