/*
 * Qt Test cases for reading archived documents through the GA functions. Each case builds a ZIP
 * archive with the fixture helpers, and prepare() may damage it. The case then calls analyze,
 * selectTarget, data, entryDigests, pdfDocument, nombreDePages, vignette or open, and compares
 * paths, attachment summaries, bytes, digests or the thrown error's text with the expected ones.
 * Most cases pair an _data table with a slot that fetches its columns. Cases about memory run a
 * separate reading helper through runReader on a damaging document and on an ordinary one, then
 * compare the two processes' peaks. Every fixture lives in the single temporary folder m_dir, and
 * many rows write the same file name again.
 */
#include "ArchiveFixtures.h"
#include "ChildProcesses.h"
#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/ByteCount.h"
#include "palimor/Digest.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/PdfDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace palimor;
namespace AF = palimor::ArchiveFixtures;
namespace GA = palimor::GoodNotesArchive;

// QTest::addColumn and QFETCH need these list types registered as metatypes, or the tables below
// would not compile.
Q_DECLARE_METATYPE(QList<palimor::ArchiveFixtures::Entry>)
Q_DECLARE_METATYPE(QList<palimor::AttachmentInfo>)

namespace {

// The digest of no bytes at all, as digest() checks; folders and empty files are expected to give
// it too.
const QString kEmptyDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
// Error texts show this name shortened, as "7C3B1E0A…" in the expected texts of selectTarget_data
// and data_data.
const QString kLongName = QStringLiteral("7C3B1E0A-5F2D-4E8B-9A61-2D4C8E9F0B17");

QByteArray pdf(int pages = 1)
{
    // Every page has the same size, 595 by 842, which foreignWriters and selectTarget_data also
    // expect as a page size.
    return PdfFixtures::makeBlankPdf(QList<QSizeF>(pages, QSizeF(595, 842)));
}

// How a test damages or replaces the archive after writing it.
// The entry recorded as empty keeps its stored bytes (see ArchiveFixtures::EmptyRecord).
enum class Damage {
    // none leaves the archive as written; crc through localSizes damage the records of the target
    // entry only; truncated, garbage, empty and missing act on the whole file.
    none, crc, sizeHuge, sizeSmaller, sizeLarger, truncated, garbage, empty, missing,
    // The local header disagrees with the central directory.
    localName, localMethod, localSizes, sharedLocalHeader,
    // The three ways of recording an entry as empty differ in what is changed: the central record
    // alone, the central record with the CRC of the real bytes left in place, or the local and
    // central headers both.
    recordedEmpty, recordedEmptyKeepingCrc, recordedEmptyInBothHeaders,
};

// "path size=N pdf=0|1 pages=N|-": what matters of an attachment, readable in a failure.
QString summary(const AttachmentInfo& a)
{
    // looksLikePDF prints as 0 or 1, and an attachment without geometry prints "-" for its pages,
    // so a PDF that could not be measured shows as "pdf=1 pages=-".
    return a.path + " size=" + QString::number(a.byteSize) + " pdf=" + QString::number(a.looksLikePDF)
        + " pages=" + (a.geometry ? QString::number(a.geometry->pageCount) : QStringLiteral("-"));
}

QStringList summaries(const QList<AttachmentInfo>& list)
{
    // Order is kept, so the comparisons made with this list also check that attachments come in
    // archive order.
    QStringList out;
    for (const AttachmentInfo& a : list)
        out << summary(a);
    return out;
}

QString describe(const GA::TargetSelection& s)
{
    QStringList paths;
    for (const AttachmentInfo& a : s.attachments())
        paths << a.path;
    // Only Kind::unique prints "unique:"; any other kind prints "choix:", followed by every path
    // of the selection joined by commas.
    return (s.kind() == GA::TargetSelection::Kind::unique ? "unique:" : "choix:") + paths.join(',');
}

QString illisible(const QString& name)
{
    // The error text depends on the name passed in, and rows pass the bare file name while analyze
    // receives the full path, so the thrown text names the file and not its folder.
    return GoodNotesError::fichierIllisible(name).errorDescription();
}

QByteArray notesText(int page)
{
    // Forty lines per page, each naming the page and line. foreignWriters compares the notes pages
    // of the ready-made fixture archives against this text, so it has to stay byte for byte as
    // those archives hold it.
    QByteArray text;
    for (int line = 1; line <= 40; ++line)
        text += "page " + QByteArray::number(page) + ", stroke " + QByteArray::number(line)
            + ": the quick brown fox jumps over the lazy dog\n";
    return text;
}

// A JPEG whose header announces another size than the pixels it holds.
QByteArray jpegAnnouncing(int width, int height)
{
    // A frame header that is not found gives an empty array rather than a damaged picture.
    QByteArray bytes = ArchiveFixtures::jpeg();
    const qsizetype frame = bytes.indexOf(QByteArrayLiteral("\xFF\xC0"));
    if (frame < 0)
        return QByteArray();
    // In a JPEG frame header, the height and then the width follow the marker, its length and its
    // precision as big-endian 16-bit values, at offsets 5 and 7. For 5000 both are written as 0x13
    // then 0x88.
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xFF);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xFF);
    return bytes;
}

using ChildRun = palimor::ChildProcesses::Run;

// Runs the reading helper on a document and measures that process alone.
ChildRun runReader(const QByteArray& operation, const QString& document)
{
    // PALIMOR_READ_CHILD is a build-time path to the helper executable. Its arguments are the
    // operation name and then the document, and the returned run carries the exit status, the
    // printed output and the peak memory of that process alone.
    return palimor::ChildProcesses::runMeasured(QStringLiteral(PALIMOR_READ_CHILD),
                                                {QString::fromLatin1(operation), document});
}

} // namespace

// One test object holds every case; prepare() writes each fixture into m_dir, which the
// QTemporaryDir deletes with its contents once the object goes.
class TestArchiveReading : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the entries as <name>, damages it as asked (the damaged entry is `target`).
    QString prepare(const QString& name, const QList<AF::Entry>& entries, Damage damage = Damage::none,
                    const QString& target = QString())
    {
        // Every failure, in writing or in damaging, returns an empty string, so callers check the
        // path before using it. A missing file still returns its path, because the removal itself
        // succeeded.
        const QString path = m_dir.filePath(name);
        if (!AF::write(path, entries))
            return QString();
        bool ok = true;
        QFile file(path);
        switch (damage) {
        case Damage::none:
            break;
        case Damage::crc:
            // The target is the entry whose records are damaged; damage kinds acting on the whole
            // file ignore it.
            ok = AF::corruptCrc(path, target);
            break;
        case Damage::sizeHuge:
            ok = AF::setRecordedSize(path, target, 0xFFFFFFF0u);
            break;
        case Damage::sizeSmaller:
            ok = AF::setRecordedSize(path, target, 3);
            break;
        case Damage::sizeLarger: {
            // The entries are read back to learn the target's real size, and the recorded size is
            // set 10 bytes above it. Every entry with that path is changed, and if none has it, ok
            // stays true and the archive is left as it was.
            const auto recorded = AF::inspect(path);
            for (const auto& r : recorded) {
                if (r.path == target)
                    ok = AF::setRecordedSize(path, target, quint32(r.content.size() + 10));
            }
            break;
        }
        case Damage::recordedEmpty:
            ok = AF::recordAsEmpty(path, target, AF::EmptyRecord::central);
            break;
        case Damage::recordedEmptyKeepingCrc:
            ok = AF::recordAsEmpty(path, target, AF::EmptyRecord::centralKeepingCrc);
            break;
        case Damage::recordedEmptyInBothHeaders:
            ok = AF::recordAsEmpty(path, target, AF::EmptyRecord::bothHeaders);
            break;
        case Damage::truncated:
            // Halving the file cuts off its end, where a ZIP archive keeps its central directory.
            ok = file.resize(file.size() / 2);
            break;
        case Damage::garbage:
            // Three hundred bytes of 'z' followed by a text that holds "PK" but no valid ZIP
            // record replace the whole archive.
            ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(QByteArray(300, 'z') + "PK not really") > 0;
            break;
        case Damage::empty:
            ok = file.resize(0);
            break;
        case Damage::missing:
            ok = QFile::remove(path);
            break;
        case Damage::localName:
            ok = AF::disagreeLocally(path, target, AF::LocalDisagreement::name);
            break;
        case Damage::localMethod:
            ok = AF::disagreeLocally(path, target, AF::LocalDisagreement::method);
            break;
        case Damage::localSizes:
            ok = AF::disagreeLocally(path, target, AF::LocalDisagreement::sizesAndCrc);
            break;
        case Damage::sharedLocalHeader:
            ok = AF::disagreeLocally(path, target, AF::LocalDisagreement::sharedHeader);
            break;
        }
        return ok ? path : QString();
    }

private slots:
    // Every case writes into m_dir, so nothing can run if the temporary folder could not be made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // analyze, then selectTarget on its result: what the application does with a document.
    void analysis_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("attachments");
        // selection holds either describe() of the result or the text of the error selectTarget
        // throws; the test slot accepts either form.
        QTest::addColumn<QString>("selection");   // describe() of the selection, or the error text

        const QByteArray onePage = pdf(1);
        const QByteArray twoPages = pdf(2);
        const QByteArray photo = AF::jpeg();
        const QString a = "attachments/" + kLongName;

        // Of six entries, only the file under attachments/ becomes an attachment: folders, links,
        // notes and the thumbnail are excluded. entryPaths still lists all six in archive order.
        QTest::newRow("one PDF among notes, folders and a link")
            << QList<AF::Entry>{AF::directory("attachments/"), AF::file(a, twoPages), AF::directory("notes/"),
                                AF::file("notes/p1", "ink"), AF::link("notes/l", "p1"), AF::file("thumbnail.jpg", photo)}
            << Damage::none
            << QStringList{"attachments/", a, "notes/", "notes/p1", "notes/l", "thumbnail.jpg"}
            << QStringList{summary({a, quint64(twoPages.size()), true, PDFGeometry{2, {}}})}
            << "unique:" + a;
        QTest::newRow("only a JPEG")
            << QList<AF::Entry>{AF::file("attachments/img", photo)} << Damage::none
            << QStringList{"attachments/img"}
            << QStringList{"attachments/img size=" + QString::number(photo.size()) + " pdf=0 pages=-"}
            << GoodNotesError::pieceJointeNonPDF("attachments/img").errorDescription();
        // The third argument false writes the picture stored rather than deflated. With two
        // attachments the choice keeps both in archive order, the non-PDF first.
        QTest::newRow("PDF and image: choice of both, in order")
            << QList<AF::Entry>{AF::file("attachments/img", photo, false), AF::file("attachments/bg", onePage)}
            << Damage::none << QStringList{"attachments/img", "attachments/bg"}
            << QStringList{"attachments/img size=" + QString::number(photo.size()) + " pdf=0 pages=-",
                           "attachments/bg size=" + QString::number(onePage.size()) + " pdf=1 pages=1"}
            << "choix:attachments/img,attachments/bg";
        // The first 20 bytes of a PDF still pass the magic check (pdf=1), but no pages can be read
        // from them, so selection fails with pdfIllisible.
        QTest::newRow("truncated PDF")
            << QList<AF::Entry>{AF::file(a, onePage.left(20))} << Damage::none << QStringList{a}
            << QStringList{a + " size=20 pdf=1 pages=-"}
            << GoodNotesError::pdfIllisible(a).errorDescription();
        // "%PDF" alone is four bytes and counts as no PDF, while "%PDF-" in bombs_data counts as
        // one.
        QTest::newRow("four bytes of the magic are not enough")
            << QList<AF::Entry>{AF::file("attachments/x", "%PDF")} << Damage::none << QStringList{"attachments/x"}
            << QStringList{"attachments/x size=4 pdf=0 pages=-"}
            << GoodNotesError::pieceJointeNonPDF("attachments/x").errorDescription();
        // Two entries with the same path are two attachments, each with its own size and type.
        QTest::newRow("same path twice: both kept")
            << QList<AF::Entry>{AF::file("attachments/bg", onePage), AF::file("attachments/bg", photo)}
            << Damage::none << QStringList{"attachments/bg", "attachments/bg"}
            << QStringList{"attachments/bg size=" + QString::number(onePage.size()) + " pdf=1 pages=1",
                           "attachments/bg size=" + QString::number(photo.size()) + " pdf=0 pages=-"}
            << "choix:attachments/bg,attachments/bg";
        // The crc damage hits the first entry, notes/p1, which analyze does not read, so the
        // analysis still succeeds.
        QTest::newRow("entries that are not read may be damaged")
            << QList<AF::Entry>{AF::file("notes/p1", "some ink here"), AF::file("attachments/bg", onePage)}
            << Damage::crc << QStringList{"notes/p1", "attachments/bg"}
            << QStringList{"attachments/bg size=" + QString::number(onePage.size()) + " pdf=1 pages=1"}
            << "unique:attachments/bg";
        // Paths are only ever compared, never used to reach the disk.
        QTest::newRow("hostile paths listed as they are")
            << QList<AF::Entry>{AF::file("../../escape", "x"), AF::file("/etc/absolute", "y"),
                                AF::file("attachments/../../bg", onePage)}
            << Damage::none << QStringList{"../../escape", "/etc/absolute", "attachments/../../bg"}
            << QStringList{"attachments/../../bg size=" + QString::number(onePage.size()) + " pdf=1 pages=1"}
            << "unique:attachments/../../bg";
        // Zero bytes cannot hold the magic, so an empty attachment is a non-PDF of size 0.
        QTest::newRow("empty attachment")
            << QList<AF::Entry>{AF::file("attachments/e", QByteArray())} << Damage::none
            << QStringList{"attachments/e"} << QStringList{"attachments/e size=0 pdf=0 pages=-"}
            << GoodNotesError::pieceJointeNonPDF("attachments/e").errorDescription();
    }

    void analysis()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, attachments);
        QFETCH(QString, selection);

        // The damaged entry is always the first one of the row; rows with Damage::none ignore it.
        const QString path = prepare("doc.goodnotes", entries, damage, entries.constFirst().path);
        QVERIFY(!path.isEmpty());
        const GA::Analysis analysis = GA::analyze(path);
        QCOMPARE(analysis.entryPaths, paths);
        QCOMPARE(summaries(analysis.attachments), attachments);
        // QCOMPARE returns from the slot when it fails rather than throwing, so an unexpected
        // success is reported by the first comparison, and an unexpected error by the one in the
        // catch block.
        try {
            QCOMPARE(describe(GA::selectTarget(analysis)), selection);
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), selection);
        }
    }

    void analysisFailures_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("error");

        const QByteArray onePage = pdf(1);
        // The third argument of AF::file chooses stored (false) or deflated (true); attachments/bg
        // comes first, so it is the entry that every row damages.
        const QList<AF::Entry> stored{AF::file("attachments/bg", onePage, false), AF::file("notes/p", "x")};
        const QList<AF::Entry> deflated{AF::file("attachments/bg", onePage, true), AF::file("notes/p", "x")};
        // Every damaged-archive row expects this same text, whatever went wrong inside the
        // archive.
        const QString unreadable = illisible("doc.goodnotes");
        const QString none = GoodNotesError::aucunePieceJointe().errorDescription();

        QTest::newRow("bad CRC, stored") << stored << Damage::crc << unreadable;
        QTest::newRow("bad CRC, deflated") << deflated << Damage::crc << unreadable;
        // What does not look like a PDF is checked as closely, its first bytes read or not.
        const QList<AF::Entry> storedPicture{AF::file("attachments/bg", AF::jpeg(), false), AF::file("notes/p", "x")};
        const QList<AF::Entry> deflatedPicture{AF::file("attachments/bg", AF::jpeg(), true), AF::file("notes/p", "x")};
        QTest::newRow("picture with a bad CRC, stored") << storedPicture << Damage::crc << unreadable;
        QTest::newRow("picture with a bad CRC, deflated") << deflatedPicture << Damage::crc << unreadable;
        QTest::newRow("picture recorded longer than it is") << storedPicture << Damage::sizeLarger << unreadable;
        // A recorded size close to the 32-bit maximum, far beyond anything the file could inflate
        // to.
        QTest::newRow("recorded size huge") << stored << Damage::sizeHuge << unreadable;
        QTest::newRow("recorded size huge, deflated") << deflated << Damage::sizeHuge << unreadable;
        // Three bytes recorded for a whole one-page PDF.
        QTest::newRow("recorded size smaller than content") << deflated << Damage::sizeSmaller << unreadable;
        QTest::newRow("recorded size larger than content") << stored << Damage::sizeLarger << unreadable;
        // Other readers give the bytes of an entry recorded as empty: they are not dropped.
        QTest::newRow("recorded as empty, deflated") << deflated << Damage::recordedEmpty << unreadable;
        QTest::newRow("recorded as empty with the CRC of its bytes, deflated")
            << deflated << Damage::recordedEmptyKeepingCrc << unreadable;
        QTest::newRow("recorded as empty in both headers, stored") << stored << Damage::recordedEmptyInBothHeaders << unreadable;
        QTest::newRow("recorded as empty in both headers, deflated")
            << deflated << Damage::recordedEmptyInBothHeaders << unreadable;
        // An entry with no bytes fails as soon as its CRC is not that of nothing, so even an empty
        // entry is checked.
        QTest::newRow("empty, with a CRC other than that of nothing")
            << QList<AF::Entry>{AF::file("attachments/bg", "", false), AF::file("notes/p", "x")} << Damage::crc << unreadable;
        // The last group damages the whole file; in the missing row the file no longer exists at
        // all.
        QTest::newRow("truncated archive") << stored << Damage::truncated << unreadable;
        QTest::newRow("not a ZIP archive") << stored << Damage::garbage << unreadable;
        QTest::newRow("empty file") << stored << Damage::empty << unreadable;
        QTest::newRow("no such file") << stored << Damage::missing << unreadable;
        // The local header of the first entry is made to disagree with its central record on its
        // name, its method, or its sizes and CRC.
        QTest::newRow("local header: another name") << deflated << Damage::localName << unreadable;
        QTest::newRow("local header: stored instead of deflated") << deflated << Damage::localMethod << unreadable;
        QTest::newRow("local header: other sizes and CRC") << stored << Damage::localSizes << unreadable;
        QTest::newRow("local header: other sizes and CRC, deflated") << deflated << Damage::localSizes << unreadable;
        QTest::newRow("two records, one local header")
            << QList<AF::Entry>{AF::file("attachments/bg", onePage), AF::file("attachments/bg", onePage), AF::file("notes/p", "x")}
            << Damage::sharedLocalHeader << unreadable;
        // Folders and links under attachments/ are not attachments, so this readable archive has
        // none, and it fails with aucunePieceJointe rather than as unreadable.
        QTest::newRow("only folders and a link under attachments/")
            << QList<AF::Entry>{AF::directory("attachments/"), AF::directory("attachments/sub/"),
                                AF::link("attachments/l", "../notes/p"), AF::file("notes/p", "x")}
            << Damage::none << none;
        QTest::newRow("prefix is case-sensitive")
            << QList<AF::Entry>{AF::file("Attachments/bg", onePage)} << Damage::none << none;
        // With no entries there is no target, and prepare() receives an empty one.
        QTest::newRow("archive without entries") << QList<AF::Entry>{} << Damage::none << none;
    }

    void analysisFailures()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(QString, error);

        // The archive has no first entry to damage when the row has no entries, hence the empty
        // target.
        const QString path = prepare("doc.goodnotes", entries, damage,
                                     entries.isEmpty() ? QString() : entries.constFirst().path);
        // A missing file is the only case where a row may go on without a written archive.
        QVERIFY(!path.isEmpty() || damage == Damage::missing);
        try {
            // The file name is rebuilt from m_dir rather than taken from path, so every row, the
            // missing one included, names the same file and the expected text names it.
            GA::analyze(m_dir.filePath("doc.goodnotes"));
            QFAIL("analyze succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), error);
        }
        // The other readers of a whole document fail the same way where they read.
        if (error == illisible("doc.goodnotes")) {
            QVERIFY_THROWS_EXCEPTION(GoodNotesError, GA::entryDigests(m_dir.filePath("doc.goodnotes")));
            QVERIFY_THROWS_EXCEPTION(GoodNotesError, GA::data("attachments/bg", m_dir.filePath("doc.goodnotes")));
        }
    }

    void selectTarget_data()
    {
        QTest::addColumn<QList<AttachmentInfo>>("attachments");
        QTest::addColumn<QString>("expected");

        // good is a PDF that was measured, broken looks like a PDF but has no geometry, and image
        // is no PDF at all; all three record 10 bytes.
        const AttachmentInfo good{"attachments/" + kLongName, 10, true, PDFGeometry{1, {QSizeF(595, 842)}}};
        const AttachmentInfo broken{"attachments/" + kLongName, 10, true, std::nullopt};
        const AttachmentInfo image{"attachments/image", 10, false, std::nullopt};

        QTest::newRow("none") << QList<AttachmentInfo>{} << GoodNotesError::aucunePieceJointe().errorDescription();
        QTest::newRow("one PDF") << QList<AttachmentInfo>{good} << "unique:" + good.path;
        // The expected texts give the exact wording, with only the last part of the path, and the
        // long name shortened.
        QTest::newRow("one non-PDF")
            << QList<AttachmentInfo>{image} << QStringLiteral("La pièce jointe « image » n'est pas un PDF.");
        QTest::newRow("one unreadable PDF")
            << QList<AttachmentInfo>{broken} << QStringLiteral("La pièce jointe « 7C3B1E0A\u2026 » est un PDF illisible.");
        // With two attachments or more, nothing is filtered: the choice holds them all in order,
        // even when none is a usable PDF.
        QTest::newRow("two, unfiltered") << QList<AttachmentInfo>{image, good}
                                         << "choix:attachments/image," + good.path;
        QTest::newRow("two without any PDF") << QList<AttachmentInfo>{image, broken}
                                             << "choix:attachments/image," + broken.path;
    }

    void selectTarget()
    {
        QFETCH(QList<AttachmentInfo>, attachments);
        QFETCH(QString, expected);
        // Only attachments matter to selectTarget here, so the list of entry paths is left empty.
        const GA::Analysis analysis{{}, attachments};
        try {
            const GA::TargetSelection selection = GA::selectTarget(analysis);
            QCOMPARE(describe(selection), expected);
            // Beyond its description, the selection has to hold exactly the attachments given, in
            // the same order.
            QCOMPARE(selection.attachments(), attachments);
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), expected);
        }
    }

    void data_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("error");

        // Three MiB where every fourth byte is random and the rest are zeros, so the entry
        // deflates well without shrinking to nothing and still takes many chunks to read.
        QByteArray big(3 << 20, '\0');
        for (qsizetype i = 0; i < big.size(); i += 4)
            big[i] = char(QRandomGenerator::global()->bounded(256));
        // Two entries share the path a/x, so a lookup shows which one data() returns.
        const QList<AF::Entry> twice{AF::file("a/x", "first"), AF::file("a/x", "second")};

        // An empty error column means data() is expected to succeed.
        QTest::newRow("first of two with the path") << twice << Damage::none << "a/x" << QByteArray("first") << "";
        // A link's bytes are the text of its target, not the content of the entry it names.
        QTest::newRow("a link gives its target") << QList<AF::Entry>{AF::link("notes/l", "../a/x")}
                                                 << Damage::none << "notes/l" << QByteArray("../a/x") << "";
        QTest::newRow("a folder is empty") << QList<AF::Entry>{AF::directory("a/")} << Damage::none << "a/"
                                           << QByteArray() << "";
        QTest::newRow("large deflated entry, many chunks")
            << QList<AF::Entry>{AF::file("big", big)} << Damage::none << "big" << big << "";
        QTest::newRow("large stored entry, many chunks")
            << QList<AF::Entry>{AF::file("big", big, false)} << Damage::none << "big" << big << "";
        // An absent path fails with this text ("Vérification 3") rather than as an unreadable
        // file.
        QTest::newRow("missing path")
            << twice << Damage::none << "attachments/" + kLongName << QByteArray()
            << QStringLiteral("Vérification 3 : l'entrée « 7C3B1E0A\u2026 » est absente — opération annulée.");
        // "a/" matches no entry even though a/x starts with it; the text shows the name without
        // its slash.
        QTest::newRow("no partial match") << twice << Damage::none << "a/" << QByteArray()
                                          << QStringLiteral("Vérification 3 : l'entrée « a » est absente — opération annulée.");
        // A damaged CRC on the requested entry makes the whole file unreadable.
        QTest::newRow("bad CRC") << QList<AF::Entry>{AF::file("big", big)} << Damage::crc << "big" << QByteArray()
                                 << illisible("doc.goodnotes");
    }

    void data()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(QString, at);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);

        // The first entry is the target of any damage, as in analysis().
        const QString path = prepare("doc.goodnotes", entries, damage, entries.constFirst().path);
        QVERIFY(!path.isEmpty());
        try {
            const QByteArray bytes = GA::data(at, path);
            // A success where the row expects an error fails at once.
            QVERIFY2(error.isEmpty(), "data() succeeded");
            // Sizes are compared first so that a mismatch on the 3 MiB rows gives a short message,
            // and then QVERIFY checks the bytes without printing them.
            QCOMPARE(bytes.size(), expected.size());
            QVERIFY(bytes == expected);
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), error);
        }
    }

    void entryDigests()
    {
        const QByteArray bg = pdf(1);
        // Five entries: a folder, a PDF, a link, an empty file, and a second entry with the path
        // attachments/bg, stored.
        const QString path = prepare("doc.goodnotes", {AF::directory("attachments/"), AF::file("attachments/bg", bg),
                                                       AF::link("l", "attachments/bg"), AF::file("empty", ""),
                                                       AF::file("attachments/bg", "other", false)});
        QVERIFY(!path.isEmpty());
        // One digest per entry in archive order: a folder and an empty file give the empty digest,
        // a link the digest of its target text, and the duplicate path its own content.
        const QList<GA::EntryDigest> expected{
            {"attachments/", kEmptyDigest},
            {"attachments/bg", Digest::sha256(bg)},
            {"l", Digest::sha256("attachments/bg")},
            {"empty", kEmptyDigest},
            {"attachments/bg", Digest::sha256("other")},
        };
        QCOMPARE(GA::entryDigests(path), expected);

        // An archive without entries gives an empty list rather than an error.
        QVERIFY(!prepare("none.goodnotes", {}).isEmpty());
        QVERIFY(GA::entryDigests(m_dir.filePath("none.goodnotes")).isEmpty());

        // Only entry b is damaged, yet the whole call fails.
        QVERIFY(!prepare("bad.goodnotes", {AF::file("a", "x"), AF::file("b", "content")}, Damage::crc, "b").isEmpty());
        try {
            GA::entryDigests(m_dir.filePath("bad.goodnotes"));
            QFAIL("entryDigests succeeded");
        } catch (const GoodNotesError& e) {
            // The error type is compared with its own equality, so the kind of error and the file
            // name both have to match.
            QCOMPARE(e, GoodNotesError::fichierIllisible("bad.goodnotes"));
        }
    }

    // Enough content to be read on several threads: the same digests, in archive order, and
    // one bad entry anywhere still fails the whole list.
    void entryDigestsOfALargeArchive()
    {
        // 48 entries of 256 KiB, 12 MiB in all. Each is one letter with a random byte every
        // seventh position; every entry whose index is a multiple of 3 is stored, the others are
        // deflated.
        QList<AF::Entry> entries;
        QList<GA::EntryDigest> expected;
        for (int i = 0; i < 48; ++i) {
            QByteArray content(256 * 1024, char('a' + i % 26));
            for (qsizetype at = 0; at < content.size(); at += 7)
                content[at] = char(QRandomGenerator::global()->bounded(256));
            entries << AF::file("notes/" + QString::number(i), content, i % 3 != 0);
            // Expected digests come from the same contents, in the order the entries are written.
            expected << GA::EntryDigest{entries.constLast().path, Digest::sha256(content)};
        }
        const QString path = prepare("large.goodnotes", entries);
        QVERIFY(!path.isEmpty());
        QCOMPARE(GA::entryDigests(path), expected);

        // The first pass has already succeeded on the undamaged archive; notes/31 sits well inside
        // the list, so the failure cannot come only from its first or last entry.
        QVERIFY(AF::corruptCrc(path, "notes/31"));
        try {
            GA::entryDigests(path);
            QFAIL("entryDigests succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e, GoodNotesError::fichierIllisible("large.goodnotes"));
        }
    }

    void digest()
    {
        // The first value here is the same one that folders and empty entries are expected to give
        // elsewhere.
        QCOMPARE(Digest::sha256(QByteArray()), kEmptyDigest);
        QCOMPARE(Digest::sha256("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // The streamed form over uneven pieces gives the same text.
        const QByteArray million(1000000, 'a');
        Digest::Sha256Stream stream;
        // 16383 bytes is one short of 256 blocks of 64 bytes, so the pieces never line up with the
        // hash's blocks: 61 full pieces of 999363 bytes and a last one of 637.
        for (qsizetype at = 0; at < million.size(); at += 16383)
            stream.update(million.constData() + at, std::min<qsizetype>(16383, million.size() - at));
        const QString expected = QStringLiteral("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        QCOMPARE(stream.finish(), expected);
        QCOMPARE(Digest::sha256(million), expected);
        // Calling finish() again returns the digest of nothing, so finishing leaves the stream
        // empty and ready for new input.
        QCOMPARE(stream.finish(), kEmptyDigest);
    }

    // An attachment opened as a PDF for its pages (the picker's thumbnails): only a PDF that
    // reads back whole, and never one that could only be a bomb.
    void pdfDocument_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<int>("pages");   // -1: no document

        // The zeros follow the PDF's own bytes, so the entry inflates to two pages plus 32 MiB.
        AF::Entry bomb = AF::file("attachments/bg", pdf(2));
        bomb.zeros = 32 << 20;
        bomb.level = 9;
        // With two entries at the path, the first one's page count (2) is expected, not the
        // second's (3).
        QTest::newRow("a PDF, the first of its path")
            << QList<AF::Entry>{AF::file("attachments/bg", pdf(2)), AF::file("attachments/bg", pdf(3))} << Damage::none << 2;
        QTest::newRow("stored") << QList<AF::Entry>{AF::file("attachments/bg", pdf(3), false)} << Damage::none << 3;
        // pages -1 means pdfDocument is expected to return null.
        QTest::newRow("a picture") << QList<AF::Entry>{AF::file("attachments/bg", AF::jpeg())} << Damage::none << -1;
        QTest::newRow("no such entry") << QList<AF::Entry>{AF::file("attachments/other", pdf(1))} << Damage::none << -1;
        QTest::newRow("bad CRC") << QList<AF::Entry>{AF::file("attachments/bg", pdf(1))} << Damage::crc << -1;
        QTest::newRow("inflating like a bomb") << QList<AF::Entry>{bomb} << Damage::none << -1;
        // The same bomb written at compression level 1 instead of 9 is still refused.
        bomb.level = 1;
        QTest::newRow("mostly zeros") << QList<AF::Entry>{bomb} << Damage::none << -1;
        QTest::newRow("not an archive") << QList<AF::Entry>{AF::file("attachments/bg", pdf(1))} << Damage::garbage << -1;
    }

    void pdfDocument()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(int, pages);
        const QString path = prepare("doc.goodnotes", entries, damage, entries.constFirst().path);
        QVERIFY(!path.isEmpty());
        // Every row asks for attachments/bg; failure has to come back as null, because an
        // exception would fail the slot.
        const std::unique_ptr<PdfDocument> document = GA::pdfDocument("attachments/bg", path);
        QCOMPARE(document ? document->pageCount() : -1, pages);
    }

    void nombreDePages_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<int>("expected");   // 0: absent

        // Of seven entries, the files notes/a, notes/b and notes/sub/c make three pages. The
        // folders, the link notes/l and notesx, which lacks the slash, are not counted.
        const QList<AF::Entry> pages{AF::directory("notes/"), AF::file("notes/a", "1"), AF::link("notes/l", "a"),
                                     AF::file("notes/b", "22"), AF::directory("notes/sub/"), AF::file("notes/sub/c", "333"),
                                     AF::file("notesx", "4")};
        QTest::newRow("files under notes/ only") << pages << Damage::none << 3;
        // A damaged CRC on notes/a leaves the count unchanged, since counting reads no entry's
        // bytes.
        QTest::newRow("pages are counted, not read") << pages << Damage::crc << 3;
        QTest::newRow("capitalised prefix") << QList<AF::Entry>{AF::file("Notes/a", "1"), AF::file("NOTES/b", "2")}
                                            << Damage::none << 0;
        QTest::newRow("no pages") << QList<AF::Entry>{AF::directory("notes/"), AF::file("thumbnail.jpg", "x")}
                                  << Damage::none << 0;
        QTest::newRow("not a ZIP archive") << pages << Damage::garbage << 0;
        QTest::newRow("no such file") << pages << Damage::missing << 0;
    }

    void nombreDePages()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(int, expected);
        // The result of prepare() is not checked because the slot expects no value for the garbage
        // and missing rows; the damaged entry is always notes/a.
        prepare("doc.goodnotes", entries, damage, "notes/a");
        const std::optional<int> count = GA::nombreDePages(m_dir.filePath("doc.goodnotes"));
        QCOMPARE(count.value_or(0), expected);
        QCOMPARE(count.has_value(), expected != 0);
    }

    void vignette_data()
    {
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QByteArray>("expected");   // empty: absent

        const QByteArray picture = AF::jpeg();
        QTest::newRow("present") << QList<AF::Entry>{AF::file("notes/a", "1"), AF::file("thumbnail.jpg", picture)}
                                 << Damage::none << picture;
        // An empty thumbnail counts as absent, just like a missing one.
        QTest::newRow("empty") << QList<AF::Entry>{AF::file("thumbnail.jpg", "")} << Damage::none << QByteArray();
        QTest::newRow("missing") << QList<AF::Entry>{AF::file("notes/a", "1")} << Damage::none << QByteArray();
        // A damaged thumbnail gives no value rather than an error.
        QTest::newRow("bad CRC") << QList<AF::Entry>{AF::file("thumbnail.jpg", picture)} << Damage::crc << QByteArray();
        QTest::newRow("not a ZIP archive") << QList<AF::Entry>{AF::file("thumbnail.jpg", picture)} << Damage::garbage
                                           << QByteArray();
    }

    void vignette()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(Damage, damage);
        QFETCH(QByteArray, expected);
        prepare("doc.goodnotes", entries, damage, entries.constFirst().path);
        const std::optional<QByteArray> bytes = GA::vignette(m_dir.filePath("doc.goodnotes"));
        QCOMPARE(bytes.has_value(), !expected.isEmpty());
        if (bytes)
            QVERIFY(*bytes == expected);
    }

    void vignetteBeyondAnyRealPreview()
    {
        AF::Entry huge = AF::file("thumbnail.jpg", AF::jpeg());
        // Zeros are chosen so that picture plus zeros make maximumPreviewBytes + 1. With a picture
        // of J bytes, zeros are maximum + 1 − J, one byte over the limit.
        huge.zeros = quint64(GA::maximumPreviewBytes) + 1 - quint64(huge.content.size());
        QVERIFY(!prepare("huge.goodnotes", {AF::file("notes/a", "1"), huge}).isEmpty());
        QVERIFY(!GA::vignette(m_dir.filePath("huge.goodnotes")));

        // One zero fewer gives exactly maximumPreviewBytes, the largest thumbnail still returned,
        // whole, with the picture at its start.
        AF::Entry largest = huge;
        largest.zeros -= 1;
        QVERIFY(!prepare("largest.goodnotes", {AF::file("notes/a", "1"), largest}).isEmpty());
        const std::optional<QByteArray> bytes = GA::vignette(m_dir.filePath("largest.goodnotes"));
        QVERIFY(bytes);
        QCOMPARE(bytes->size(), qsizetype(GA::maximumPreviewBytes));
        QVERIFY(bytes->startsWith(AF::jpeg()));
    }

    // Small documents whose entries inflate to far more than they hold: the process that reads
    // them holds at most one buffer of an entry's size (none at all for an attachment it
    // analyses or tries as a background), and a preview beyond any real one is not read or
    // decoded at all. Each is measured against the same operation on an ordinary
    // document, in a process of its own.
    void bombs_data()
    {
        // operation names what the helper does: image, vignette, analyze or reference. expected is
        // what it prints on its output.
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QList<AF::Entry>>("entries");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("allowance");   // bytes above the ordinary document's peak

        constexpr quint64 MB = 1 << 20;
        AF::Entry thumbnailBomb = AF::file("thumbnail.jpg", AF::jpeg());
        // The picture followed by 256 MiB of zeros, while the allowance of 32 MiB is an eighth of
        // that.
        thumbnailBomb.zeros = 256 * MB;
        const QList<AF::Entry> withThumbnailBomb{AF::file("attachments/a", pdf()), AF::file("notes/a", "ink"), thumbnailBomb};
        QTest::newRow("preview that inflates to 256 MB, picture")
            << QByteArray("image") << withThumbnailBomb << QByteArray("none\n") << qint64(32 * MB);
        QTest::newRow("preview that inflates to 256 MB, bytes")
            << QByteArray("vignette") << withThumbnailBomb << QByteArray("none\n") << qint64(32 * MB);
        // 5000 by 5000 makes 25 million announced pixels, while the pixels really held keep the
        // size of the fixture picture.
        QTest::newRow("preview announcing 25 million pixels")
            << QByteArray("image")
            << QList<AF::Entry>{AF::file("attachments/a", pdf()), AF::file("thumbnail.jpg", jpegAnnouncing(5000, 5000))}
            << QByteArray("none\n") << qint64(32 * MB);

        // Not even one buffer of the entry's size: what looks like a PDF is read into a file,
        // anything else only as far as its first bytes.
        AF::Entry attachmentBomb = AF::file("attachments/bomb", "%PDF-");
        attachmentBomb.zeros = 384 * MB;
        attachmentBomb.level = 9;
        // The expected line gives the path, its inflated size and 1 for a PDF: 384 MiB is
        // 402653184 bytes, plus the 5 of "%PDF-" makes 402653189. The allowance of 48 MiB is an
        // eighth of that.
        QTest::newRow("attachment that inflates to 384 MB")
            << QByteArray("analyze") << QList<AF::Entry>{AF::file("notes/a", "ink"), attachmentBomb}
            << QByteArray("attachments/bomb ") + QByteArray::number(384 * MB + 5) + " 1\n" << qint64(48 * MB);
        AF::Entry fastBomb = attachmentBomb;
        fastBomb.level = 1;
        QTest::newRow("attachment that inflates to 384 MB, deflated at the fastest level")
            << QByteArray("analyze") << QList<AF::Entry>{AF::file("notes/a", "ink"), fastBomb}
            << QByteArray("attachments/bomb ") + QByteArray::number(384 * MB + 5) + " 1\n" << qint64(48 * MB);
        // The six bytes of "GIF89a" followed by zeros, and not deflated at level 9: the expected
        // size adds 6 and ends with 0 for a non-PDF.
        AF::Entry pictureBomb = AF::file("attachments/bomb", "GIF89a");
        pictureBomb.zeros = 384 * MB;
        QTest::newRow("attachment that inflates to 384 MB, not a PDF")
            << QByteArray("analyze") << QList<AF::Entry>{AF::file("notes/a", "ink"), pictureBomb}
            << QByteArray("attachments/bomb ") + QByteArray::number(384 * MB + 6) + " 0\n" << qint64(48 * MB);
        // Besides the huge background, the document holds an ordinary thumbnail.
        QTest::newRow("background that inflates to 384 MB, preview reference")
            << QByteArray("reference")
            << QList<AF::Entry>{AF::file("thumbnail.jpg", AF::jpeg()), AF::file("notes/a", "ink"), attachmentBomb}
            << QByteArray("none\n") << qint64(48 * MB);
    }

    void bombs()
    {
        QFETCH(QByteArray, operation);
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, allowance);

        // The ordinary document holds the same entries without the zeros, so the only difference
        // between the two runs is what inflates.
        QList<AF::Entry> ordinary = entries;
        for (AF::Entry& e : ordinary)
            e.zeros = 0;
        const QString ordinaryPath = prepare("ordinary.goodnotes", ordinary);
        const QString bombPath = prepare("bomb.goodnotes", entries);
        QVERIFY(!ordinaryPath.isEmpty() && !bombPath.isEmpty());
        // A document under 2 MiB on disk that reaches hundreds of MiB once inflated.
        QVERIFY2(QFileInfo(bombPath).size() < 2 * (1 << 20), "the document itself is small");

        // Both runs must succeed, and with the bomb the output must be exactly the expected line.
        const ChildRun base = runReader(operation, ordinaryPath);
        QCOMPARE(base.status, 0);
        const ChildRun bomb = runReader(operation, bombPath);
        QCOMPARE(bomb.status, 0);
        QCOMPARE(bomb.output, expected);
        QVERIFY2(bomb.peakBytes <= base.peakBytes + allowance,
                 qPrintable(QStringLiteral("peak %1 MB against %2 MB for an ordinary document")
                                .arg(bomb.peakBytes >> 20).arg(base.peakBytes >> 20)));
    }

    // A small document whose attachment claims to inflate to far more than it does, as much as
    // its stored bytes could reach: analysing it takes memory as the bytes really arrive, never
    // the size the archive claims, and fails once they fall short of it.
    void claimedSize()
    {
        // Bytes deflate cannot shrink, so that the stored entry is large enough to back the claim.
        constexpr qsizetype stored = 1200 * 1000;
        // 1200 × 1000 random bytes barely shrink when deflated. At deflate's limit of about 1032
        // to 1, such stored bytes could reach about 1.24 GB, more than the 10^9 bytes claimed.
        constexpr quint32 claimed = 1000 * 1000 * 1000;
        QByteArray noise(stored, Qt::Uninitialized);
        // A fixed seed keeps the noise, and so the archive, the same from one run to the next.
        QRandomGenerator random(26);
        // fillRange counts 32-bit words, so stored / 4 = 300000 words fill all 1200000 bytes.
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), stored / 4);
        const QList<AF::Entry> entries{AF::file("notes/a", "ink"), AF::file("attachments/b", GA::pdfMagic + noise)};
        const QString ordinaryPath = prepare("ordinary.goodnotes", entries);
        const QString claimingPath = prepare("claiming.goodnotes", entries);
        QVERIFY(!ordinaryPath.isEmpty() && !claimingPath.isEmpty());
        // Only the recorded size of the copy changes, from the real one to 10^9.
        QVERIFY(AF::setRecordedSize(claimingPath, "attachments/b", claimed));
        QVERIFY2(QFileInfo(claimingPath).size() < 2 * (1 << 20), "the document itself is small");

        const ChildRun base = runReader("analyze", ordinaryPath);
        QCOMPARE(base.status, 0);
        const ChildRun claiming = runReader("analyze", claimingPath);
        // The helper exits with status 3 and prints the unreadable-file text when the bytes fall
        // short of the claim.
        QCOMPARE(claiming.status, 3);
        QCOMPARE(claiming.output, illisible("claiming.goodnotes").toUtf8() + "\n");
        // 64 MiB above the ordinary document's peak is far below the 10^9 bytes claimed, so
        // analyze cannot have taken memory of the claimed size.
        QVERIFY2(claiming.peakBytes <= base.peakBytes + 64 * (1 << 20),
                 qPrintable(QStringLiteral("peak %1 MB against %2 MB for an ordinary document")
                                .arg(claiming.peakBytes >> 20).arg(base.peakBytes >> 20)));
    }

    // The file a PDF is measured from goes to the system's temporary folder when the one the
    // environment names is gone.
    void analysisWhereTheTemporaryFolderIsGone()
    {
        const QString path = prepare("doc.goodnotes", {AF::file("attachments/bg", pdf(2))});
        QVERIFY(!path.isEmpty());
        // Whether TMPDIR was set is kept apart from its value, so that the guard can unset it
        // rather than leave it set to empty.
        const QByteArray saved = qgetenv("TMPDIR");
        const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
        // TMPDIR names a folder inside m_dir that is never created.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath("absent")));
        // The guard restores the environment even when a comparison below returns early.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("TMPDIR", saved);
            else
                qunsetenv("TMPDIR");
        });
        const GA::Analysis analysis = GA::analyze(path);
        // Despite the missing folder, the PDF is still measured whole, at two pages.
        QCOMPARE(summaries(analysis.attachments), QStringList{"attachments/bg size=" + QString::number(pdf(2).size()) + " pdf=1 pages=2"});
    }

    // A temporary folder that cannot take a PDF to measure is reported as such, never as a
    // document that cannot be read, and keeps nothing of it: one too small for the PDF (a tmpfs
    // of 1 MB, mounted in a namespace of the child's own, so that an ordinary user can too), and
    // one where writing fails once the file reaches the size the process may write.
    void analysisWhereTheTemporaryFolderFails_data()
    {
        QTest::addColumn<bool>("small");   // the folder is a small tmpfs; else the file size is limited
        QTest::newRow("less room than the PDF") << true;
        QTest::newRow("a write refused") << false;
    }

    void analysisWhereTheTemporaryFolderFails()
    {
        QFETCH(bool, small);
        // Each row needs only one of the tools, unshare for the small folder and prlimit for the
        // limited size, and skips when that one is missing.
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if ((small ? unshare : prlimit).isEmpty())
            QSKIP("util-linux's unshare and prlimit are needed to give the child such a folder");
        const QString folder = m_dir.filePath(small ? "small-tmp" : "limited-tmp");
        QVERIFY(QDir().mkpath(folder));
        // The expected message names the folder by its canonical path.
        const QString shown = QDir(folder).canonicalPath();

        // 2 MiB of seeded noise in a stream makes a stored PDF larger than the 1 MiB tmpfs.
        QByteArray noise(2 << 20, Qt::Uninitialized);
        QRandomGenerator random(39);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        const QByteArray background = PdfFixtures::assemblePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
             "<< /Length " + QByteArray::number(noise.size()) + " >>\nstream\n" + noise + "\nendstream"});
        const QString path = prepare("doc.goodnotes", {AF::file("notes/a", "ink"), AF::file("attachments/bg", background, false)});
        QVERIFY(!path.isEmpty());

        const QString child = QStringLiteral(PALIMOR_READ_CHILD);
        QString expected;
        ChildRun run;
        if (small) {
            // In a new user and mount namespace, the shell mounts a 1 MiB tmpfs on the folder
            // ($0), exits with 97 if it cannot, and then runs the helper ($1) with TMPDIR set to
            // that folder on the document ($2).
            const QStringList inNamespace{"--user", "--map-root-user", "--mount", "sh", "-c",
                                          "mount -t tmpfs -o size=1m palimor \"$0\" || exit 97; "
                                          "TMPDIR=\"$0\" exec \"$1\" analyze \"$2\"",
                                          folder, child, path};
            run = ChildProcesses::runMeasured(unshare, inNamespace);
            // Any status but 0 or 3, such as 97, means the namespace or the mount could not be
            // made, and the case is skipped rather than failed.
            if (run.status != 0 && run.status != 3)
                QSKIP("no mount namespace can be made here (unprivileged user namespaces refused?): a small "
                      "temporary folder needs one");
            // The message gives the canonical folder, the PDF's size as what is needed, and 1 MiB
            // as what is available, both formatted by formatByteCount.
            expected = QStringLiteral("Pas assez de place dans le dossier temporaire «\u00A0") + shown
                + QStringLiteral("\u00A0» pour lire ce document\u00A0: ") + formatByteCount(quint64(background.size()))
                + QStringLiteral(" nécessaires, ") + formatByteCount(1 << 20) + QStringLiteral(" disponibles.");
        } else {
            // The signal that would end the child at the limit is ignored, so the write fails.
            run = ChildProcesses::runMeasured(
                QStringLiteral("/bin/sh"),
                {"-c", "trap '' XFSZ; TMPDIR=\"$0\" exec \"$1\" --fsize=65536 \"$2\" analyze \"$3\"", folder, prlimit,
                 child, path});
            // With SIGXFSZ ignored, a write past the 64 KiB limit set by prlimit fails with EFBIG,
            // whose system text ends the expected message.
            expected = QStringLiteral("Impossible d'écrire dans le dossier temporaire «\u00A0") + shown
                + QStringLiteral("\u00A0» pour lire ce document\u00A0: ") + QString::fromLocal8Bit(std::strerror(EFBIG));
        }
        // Both rows must fail with status 3 and this text, not the one for an unreadable document.
        QCOMPARE(run.status, 3);
        QCOMPARE(QString::fromUtf8(run.output), expected + QLatin1Char('\n'));
        // Afterwards the folder must be empty: hidden and system entries are listed too, and
        // nothing of the PDF may be left behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A large background is measured from a file of its own: analysing it takes no memory of
    // its size, and it is still measured whole.
    void largePdfAttachment()
    {
        constexpr qsizetype MB = 1 << 20;
        // 96 MiB of seeded noise that no page draws, in a stored PDF of one page.
        QByteArray noise(96 * MB, Qt::Uninitialized);
        QRandomGenerator random(33);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        // One page, and a stream of image-like data no page draws, as a scan would carry.
        const auto pdfWith = [](const QByteArray& stream) {
            return PdfFixtures::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                             "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream
                                                 + "\nendstream"});
        };
        QByteArray large = pdfWith(noise);
        // The noise is released as soon as the PDF holds a copy of it.
        noise = QByteArray();
        const qsizetype largeSize = large.size();
        // The ordinary document has a tiny PDF of the same shape, whose stream holds only "q Q".
        const QString ordinaryPath = prepare("ordinary.goodnotes", {AF::file("notes/a", "ink"), AF::file("attachments/bg", pdfWith("q Q"), false)});
        const QString largePath = prepare("large.goodnotes", {AF::file("notes/a", "ink"), AF::file("attachments/bg", large, false)});
        QVERIFY(!ordinaryPath.isEmpty() && !largePath.isEmpty());
        // The child's figure starts from this process's size: none of the PDF is held here.
        large = QByteArray();

        const ChildRun base = runReader("analyze", ordinaryPath);
        QCOMPARE(base.status, 0);
        const ChildRun run = runReader("analyze", largePath);
        QCOMPARE(run.status, 0);
        // The line gives the path, the full size and two further fields, both 1, so the whole PDF
        // was read.
        QCOMPARE(run.output, "attachments/bg " + QByteArray::number(largeSize) + " 1 1\n");
        // 48 MiB is half the size of the noise, so the PDF cannot have been held whole in memory.
        QVERIFY2(run.peakBytes <= base.peakBytes + 48 * MB,
                 qPrintable(QStringLiteral("peak %1 MB against %2 MB for an ordinary document")
                                .arg(run.peakBytes >> 20).arg(base.peakBytes >> 20)));
    }

    // A thumbnail recomposed over a large background opens it from a file of its own: the
    // background takes no memory of its size, whatever it holds or inflates to.
    void recompositionOverALargeBackground_data()
    {
        QTest::addColumn<bool>("bomb");
        QTest::newRow("a PDF of 96 MB") << false;
        QTest::newRow("a PDF inflating to 120 MB of zeros") << true;
    }

    void recompositionOverALargeBackground()
    {
        QFETCH(bool, bomb);
        constexpr qsizetype MB = 1 << 20;
        const QByteArray preview = AF::jpeg();
        QString ordinaryPath;
        QString largePath;
        {
            // Made here rather than in the table, and let go of before the children run: their
            // figure starts from this process's size.
            AF::Entry background = AF::file("attachments/bg", pdf());
            if (bomb) {
                // In the bomb row, the background is the small pdf() followed by 120 MiB of zeros.
                background.zeros = 120 * MB;
            } else {
                // Otherwise the background is a stored PDF of one 16 by 16 page, carrying 96 MiB
                // of seeded noise in a stream.
                QByteArray noise(96 * MB, Qt::Uninitialized);
                QRandomGenerator random(34);
                random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
                background = AF::file("attachments/bg",
                                      PdfFixtures::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 16 16] >>",
                                                                "<< /Length " + QByteArray::number(noise.size())
                                                                    + " >>\nstream\n" + noise + "\nendstream"}),
                                      false);
            }
            // The ordinary document pairs the same preview with the small pdf() as its background.
            ordinaryPath = prepare("ordinary.goodnotes", {AF::file("thumbnail.jpg", preview), AF::file("attachments/bg", pdf())});
            largePath = prepare("large.goodnotes", {AF::file("thumbnail.jpg", preview), background});
        }
        QVERIFY(!ordinaryPath.isEmpty() && !largePath.isEmpty());

        // The reference names the preview by its digest and the background by its path, with a
        // white PNG of the preview's size as its rendering.
        ApercuFinder::Reference reference;
        reference.version = 1;
        reference.vignette = Digest::sha256(preview);
        reference.fond = QStringLiteral("attachments/bg");
        QImage white(QImage::fromData(preview).size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        reference.rendu = *ApercuFinder::pngData(white);
        for (const QString& path : {ordinaryPath, largePath}) {
            // The reference is written into each document's extended attributes; a filesystem
            // without them skips the case.
            if (!ApercuFinder::writeAttribute(path, *ApercuFinder::encodeReference(reference)))
                QSKIP("the test folder's filesystem has no user extended attributes");
        }

        const ChildRun base = runReader("image", ordinaryPath);
        QCOMPARE(base.status, 0);
        // The image operation prints the dimensions of what it made; both runs must print the same
        // size.
        QCOMPARE(base.output, QByteArray("16x16\n"));
        const ChildRun run = runReader("image", largePath);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.output, QByteArray("16x16\n"));
        // 48 MiB is less than either the 96 MiB of noise or the 120 MiB of zeros.
        QVERIFY2(run.peakBytes <= base.peakBytes + 48 * MB,
                 qPrintable(QStringLiteral("peak %1 MB against %2 MB for an ordinary document")
                                .arg(run.peakBytes >> 20).arg(base.peakBytes >> 20)));
    }

    // Stored bytes that do not inflate to the entry's content make it unreadable wherever they
    // go wrong, and so do deflate blocks that go on past the end of the stored bytes.
    void damagedStoredBytes_data()
    {
        QTest::addColumn<bool>("deflated");
        // The unfinished damage only makes sense for deflated bytes, so no stored row uses it.
        QTest::addColumn<QString>("damage");   // "middle": bytes overwritten halfway; "unfinished": blocks that never end

        QTest::newRow("deflated, overwritten halfway") << true << "middle";
        QTest::newRow("deflated, no last block") << true << "unfinished";
        QTest::newRow("stored, overwritten halfway") << false << "middle";
    }

    void damagedStoredBytes()
    {
        QFETCH(bool, deflated);
        QFETCH(QString, damage);
        QByteArray content;
        // About 300 KiB of short "stroke N" words, whose numbers vary with i * 7919 % 1000, so the
        // entry deflates to many blocks.
        for (int i = 0; content.size() < 300 * 1024; ++i)
            content += "stroke " + QByteArray::number(i * 7919 % 1000) + ' ';
        const QString path = prepare("damaged.goodnotes", {AF::file("notes/a", "ink"), AF::file("attachments/bg", content, deflated)});
        QVERIFY(!path.isEmpty());
        // The range covers the entry's stored bytes in the file; it must be longer than the 64
        // bytes overwritten below.
        const std::optional<AF::DataRange> range = AF::dataRange(path, "attachments/bg");
        QVERIFY(range && range->end - range->begin > 64);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == "middle") {
            // 64 bytes of 0xFF in the middle of the stored bytes; for a stored entry only the CRC
            // can catch them.
            QVERIFY(file.seek((range->begin + range->end) / 2));
            QCOMPARE(file.write(QByteArray(64, '\xff')), qint64(64));
        } else {
            // Empty stored blocks, none marked as the last, as far as the stored bytes go.
            const qint64 length = range->end - range->begin;
            // Each group of five bytes is a block header with the last-block bit clear and the
            // stored type, then a length of 0 and its complement. The remaining length % 5 bytes
            // are zeros, so the stored size stays the same.
            const QByteArray blocks = QByteArray("\x00\x00\x00\xff\xff", 5).repeated(int(length / 5))
                + QByteArray(int(length % 5), '\0');
            QVERIFY(file.seek(range->begin));
            QCOMPARE(file.write(blocks), length);
        }
        file.close();

        // Both the single-entry reader and the whole-document reader must reject the damaged bytes
        // with the same error.
        for (const char* operation : {"data", "entryDigests"}) {
            try {
                if (QByteArray(operation) == "data")
                    GA::data("attachments/bg", path);
                else
                    GA::entryDigests(path);
                QFAIL(qPrintable(QString::fromLatin1(operation) + " succeeded"));
            } catch (const GoodNotesError& e) {
                QCOMPARE(e, GoodNotesError::fichierIllisible("damaged.goodnotes"));
            }
        }
    }

    void open()
    {
        QVERIFY(!prepare("doc.goodnotes", {AF::file("a", "x")}).isEmpty());
        // A readable archive gives an open handle.
        QVERIFY(GA::open(m_dir.filePath("doc.goodnotes")) != nullptr);
        try {
            // A file that does not exist fails with the unreadable-file error, named by its bare
            // file name.
            GA::open(m_dir.filePath("absent.goodnotes"));
            QFAIL("open succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e, GoodNotesError::fichierIllisible("absent.goodnotes"));
        }
    }

    // Archives written by other tools: types come from their attributes, ZIP64 records and
    // data descriptors are understood, stored and deflated entries read back.
    void foreignWriters_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("hasLink");
        QTest::newRow("Info-ZIP") << "foreign-infozip.goodnotes" << true;
        QTest::newRow("Info-ZIP, stored") << "foreign-infozip-stored.goodnotes" << true;
        QTest::newRow("Info-ZIP, ZIP64") << "foreign-infozip-zip64.goodnotes" << true;
        QTest::newRow("Info-ZIP to a pipe, data descriptors") << "foreign-pipe.goodnotes" << false;
        QTest::newRow("Python zipfile") << "foreign-python.goodnotes" << true;
        QTest::newRow("bsdtar, data descriptors") << "foreign-bsdtar.goodnotes" << true;
        QTest::newRow("7-Zip") << "foreign-7z.goodnotes" << true;
    }

    void foreignWriters()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, hasLink);
        // The fixtures are ready-made files in a folder given by PALIMOR_TEST_FIXTURES at build
        // time.
        const QString path = QStringLiteral(PALIMOR_TEST_FIXTURES "/") + fixture;
        const QString attachment = "attachments/" + kLongName;

        const GA::Analysis analysis = GA::analyze(path);
        // The writers may order entries differently, so both lists are sorted before comparison;
        // the pipe fixture has no link.
        QStringList expectedPaths{"attachments/", attachment, "notes/", "notes/page-1", "notes/page-2", "thumbnail.jpg"};
        if (hasLink)
            expectedPaths << "notes/link";
        QStringList paths = analysis.entryPaths;
        paths.sort();
        expectedPaths.sort();
        QCOMPARE(paths, expectedPaths);

        const GA::TargetSelection selection = GA::selectTarget(analysis);
        QCOMPARE(selection.kind(), GA::TargetSelection::Kind::unique);
        QCOMPARE(selection.attachment().path, attachment);
        QCOMPARE(selection.attachment().geometry, (PDFGeometry{1, {QSizeF(595, 842)}}));
        // The recorded size of the attachment must match the number of bytes data() returns for
        // it.
        QCOMPARE(selection.attachment().byteSize, quint64(GA::data(attachment, path).size()));

        QCOMPARE(GA::data("notes/page-1", path), notesText(1));
        QCOMPARE(GA::data("notes/page-2", path), notesText(2));
        // The thumbnail is a fixed byte string and not a real picture, so vignette must return its
        // bytes without decoding them.
        QCOMPARE(GA::vignette(path), std::optional<QByteArray>(QByteArray("\xff\xd8\xff\xe0 not really a JPEG")));
        // page-1 and page-2 make two pages; notes/link does not count.
        QCOMPARE(GA::nombreDePages(path), std::optional<int>(2));

        // Each entry's digest is checked by its kind: a folder gives the empty digest, the link
        // the digest of its target text "page-1", and any other entry the digest of its data.
        for (const GA::EntryDigest& d : GA::entryDigests(path)) {
            if (d.path.endsWith('/'))
                QCOMPARE(d.digest, kEmptyDigest);
            else if (d.path == "notes/link")
                QCOMPARE(d.digest, Digest::sha256("page-1"));
            else
                QCOMPARE(d.digest, Digest::sha256(GA::data(d.path, path)));
        }
    }
};

// QTEST_MAIN supplies main(), and the moc include is needed because a Q_OBJECT class is declared
// in this .cpp.
QTEST_MAIN(TestArchiveReading)
#include "tst_archivereading.moc"
