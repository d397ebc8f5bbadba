/*
 * Tests the thumbnail provider in process and the standalone thumbnailer program as a child
 * process, using small archive documents built on the spot from archive, PDF and preview fixtures.
 * Each test writes a document into a temporary folder and may run a background replacement on it.
 * It then asks for a thumbnail and checks the reply or PNG by size and sampled pixel colours, and
 * also by exit status, leftover files, permissions or peak memory. Tests that need the
 * replacement's extended attribute skip when the filesystem keeps none. Environment and umask
 * changes are made in this process before the child starts, because the child inherits them, and
 * are restored afterwards.
 */
#include "ThumbnailProvider.h"

#include "ApercuSupport.h"
#include "ArchiveFixtures.h"
#include "ChildProcesses.h"
#include "PdfFixtures.h"
#include "palimor/ApercuFinder.h"
#include "palimor/Digest.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/ReplacementService.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace palimor;
namespace AF = palimor::ArchiveFixtures;
namespace PF = palimor::PdfFixtures;

namespace {

// Path of the background entry inside every test archive. Replacement calls and the bomb test's
// preview reference name the same path, so all of them follow this one value.
const QString kBackground = QStringLiteral("attachments/8E0C4F7A-3B2D-4C1E-9A6F-5D7B3E2C1A90");

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Comparing with a QByteArray compares contents, so only the format string "JPG" gets quality
    // 95. Any other format, such as PNG, saves with the default quality (-1).
    image.save(&buffer, format, format == QByteArray("JPG") ? 95 : -1);
    return bytes;
}

QByteArray jpegOfSize(int w, int h, QColor colour = Qt::white)
{
    // RGB32 has no alpha channel, so the encoded picture is fully opaque; the contextSize margin
    // check relies on this.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return encode(image, "JPG");
}

bool writeDocument(const QString& path, const QByteArray& background, const std::optional<QByteArray>& thumbnail)
{
    // Every test archive has this layout: an attachments folder holding the background, plus two
    // note pages. The preview entry is appended only when a thumbnail is given, which is how the
    // no-preview case is built.
    QList<AF::Entry> entries{AF::directory("attachments/"), AF::file(kBackground, background),
                             AF::directory("notes/"), AF::file("notes/page-1", "page one"),
                             AF::file("notes/page-2", "page two")};
    if (thumbnail)
        entries << AF::file("thumbnail.jpg", *thumbnail, false);
    return AF::write(path, entries);
}

std::optional<ThumbnailReply> ask(const QString& file, QSizeF maximum)
{
    // The callback is counted right after provideThumbnail returns, so these tests expect it to be
    // called synchronously and exactly once.
    int calls = 0;
    std::optional<ThumbnailReply> reply;
    std::optional<ThumbnailError> error;
    ThumbnailProvider().provideThumbnail({file, maximum}, [&](auto r, auto e) {
        ++calls;
        reply = r;
        error = e;
    });
    // A second call, no call, or any error all collapse into nullopt, which is the same result as
    // a reply that is itself empty.
    if (calls != 1 || error)
        return std::nullopt;
    return reply;
}

int runThumbnailer(const QStringList& args, QByteArray* stderrText = nullptr)
{
    QProcess process;
    process.start(QStringLiteral(PALIMOR_THUMBNAILER), args);
    // A run that does not finish within 60 seconds, or one that crashes, yields -1. Callers that
    // check for a nonzero status therefore count it as a failure.
    if (!process.waitForFinished(60000))
        return -1;
    // Standard error is read only after the process has finished, and only when the caller passes
    // a buffer for it.
    if (stderrText)
        *stderrText = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestThumbnailProvider : public QObject {
    Q_OBJECT

private slots:
    void contextSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSizeF>("maximum");
        QTest::addColumn<QSize>("expected");
        // The picture is scaled by the smaller of the two box ratios, whatever the background page
        // size. For example, 600x800 into 256x256 scales by min(256/600, 256/800) = 0.32, giving
        // 192x256.
        QTest::newRow("shrinks to fit") << QSize(600, 800) << QSizeF(256, 256) << QSize(192, 256);
        // 300x301 into 100x100 scales by 100/301. The width 300*100/301 = 99.67 is truncated to
        // 99, not rounded to 100.
        QTest::newRow("rounds down") << QSize(300, 301) << QSizeF(100, 100) << QSize(99, 100);
        // A 60x80 picture is scaled up by 3.2 to fill the same box.
        QTest::newRow("enlarges") << QSize(60, 80) << QSizeF(256, 256) << QSize(192, 256);
        // min(1000/600, 400/800) = 0.5, so 600x800 becomes 300x400.
        QTest::newRow("wide box, height decides") << QSize(600, 800) << QSizeF(1000, 400) << QSize(300, 400);
    }
    void contextSize()
    {
        QFETCH(QSize, picture);
        QFETCH(QSizeF, maximum);
        QFETCH(QSize, expected);
        QTemporaryDir dir;
        const QString doc = dir.filePath("Cours.goodnotes");
        // The background page is A4 in points yet plays no part in the expected size, which comes
        // only from the stored preview.
        QVERIFY(writeDocument(doc, PF::makeBlankPdf({QSizeF(595, 842)}), jpegOfSize(picture.width(), picture.height())));

        const auto reply = ask(doc, maximum);
        QVERIFY(reply.has_value());
        QCOMPARE(reply->contextSize, expected);
        const QImage drawn = reply->render();
        QCOMPARE(drawn.size(), expected);
        // The picture covers the whole context: no transparent margin.
        QCOMPARE(qAlpha(drawn.pixel(0, 0)), 255);
        QCOMPARE(qAlpha(drawn.pixel(expected.width() - 1, expected.height() - 1)), 255);
    }

    void noPictureNoReply_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<bool>("isArchive");
        QTest::newRow("not a ZIP") << QByteArray("plain text, not an archive") << false;
        // fileBytes is ignored for archive rows; instead the archive is written without
        // thumbnail.jpg.
        QTest::newRow("no thumbnail.jpg") << QByteArray() << true;
    }
    void noPictureNoReply()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(bool, isArchive);
        QTemporaryDir dir;
        const QString doc = dir.filePath("Sans.goodnotes");
        if (isArchive) {
            QVERIFY(writeDocument(doc, PF::makeBlankPdf({QSizeF(595, 842)}), std::nullopt));
        } else {
            QFile f(doc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileBytes);
        }
        int calls = 0;
        // A document with no preview gets one callback carrying neither a reply nor an error, so a
        // missing picture is not reported as an error.
        ThumbnailProvider().provideThumbnail({doc, QSizeF(256, 256)}, [&](auto reply, auto error) {
            ++calls;
            QVERIFY(!reply);
            QVERIFY(!error);
        });
        QCOMPARE(calls, 1);

        const QString out = dir.filePath("out.png");
        // The program must then exit nonzero and leave no output file behind.
        QVERIFY(runThumbnailer({"-s", "256", doc, out}) != 0);
        QVERIFY(!QFile::exists(out));
    }

    void thumbnailerWritesPng_data()
    {
        QTest::addColumn<bool>("asUri");
        QTest::newRow("path") << false;
        QTest::newRow("file URI with spaces") << true;
    }
    void thumbnailerWritesPng()
    {
        QFETCH(bool, asUri);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Mes cours d'été");
        QVERIFY(QDir().mkpath(folder));
        const QString doc = folder + "/Fiche n°1 à remplir.goodnotes";
        QVERIFY(writeDocument(doc, PF::makeBlankPdf({QSizeF(595, 842)}), jpegOfSize(600, 800, QColor(200, 30, 30))));

        // FullyEncoded percent-encodes the spaces and accented characters in the folder and file
        // names, so the thumbnailer must decode the URI back to the local path.
        const QString input = asUri ? QUrl::fromLocalFile(doc).toString(QUrl::FullyEncoded) : doc;
        if (asUri)
            QVERIFY(input.contains("%20"));
        const QString out = dir.filePath("out.png");
        QCOMPARE(runThumbnailer({"-s", "128", input, out}), 0);
        QImage png;
        QVERIFY(png.load(out, "PNG"));
        // 600x800 inside a 128 box gives 96x128, with its centre pixel at (48, 64). The 12-level
        // tolerance allows for JPEG and scaling error around the red fill.
        QCOMPARE(png.size(), QSize(96, 128));
        const QColor centre = png.pixelColor(48, 64);
        QVERIFY2(qAbs(centre.red() - 200) < 12 && centre.green() < 50, qPrintable(centre.name()));
    }

    // The PNG appears whole or not at all: an earlier file of that name is replaced, a
    // destination that cannot be written leaves nothing behind (not even the temporary file),
    // and the file gets a new file's permissions under the caller's umask.
    void thumbnailerWritesTheOutputWhole_data()
    {
        QTest::addColumn<QString>("destination"); // what stands at the output path beforehand
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("written");
        // An empty destination leaves the path free. "file" puts a 100000-byte file there,
        // "folder" makes thumb.png a directory, and "no folder" points into a subfolder that does
        // not exist.
        QTest::newRow("new file") << "" << 022 << true;
        QTest::newRow("earlier file") << "file" << 022 << true;
        QTest::newRow("private umask") << "" << 077 << true;
        QTest::newRow("missing folder") << "no folder" << 022 << false;
        QTest::newRow("a folder") << "folder" << 022 << false;
    }
    void thumbnailerWritesTheOutputWhole()
    {
        QFETCH(QString, destination);
        QFETCH(int, umask);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString doc = dir.filePath("Fiche.goodnotes");
        QVERIFY(writeDocument(doc, PF::makeBlankPdf({QSizeF(595, 842)}), jpegOfSize(600, 800, QColor(30, 160, 60))));
        const QString folder = dir.filePath("out");
        QVERIFY(QDir().mkpath(folder));
        QString out = folder + "/thumb.png";
        if (destination == "file") {
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write(QByteArray(100000, 'x'));
        } else if (destination == "folder") {
            QVERIFY(QDir().mkpath(out + "/inside"));
        } else if (destination == "no folder") {
            out = folder + "/absent/thumb.png";
        }

        // ::umask returns the old mask, and the child inherits the mask in force when it starts.
        // Setting the mask just around runThumbnailer limits the change to that one run.
        const mode_t previous = ::umask(mode_t(umask));
        const int status = runThumbnailer({"-s", "128", doc, out});
        ::umask(previous);

        QCOMPARE(status == 0, written);
        // Hidden entries are listed too, so a temporary file left in the output folder would make
        // the comparisons below fail.
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (written) {
            QImage png;
            QVERIFY(png.load(out, "PNG"));
            QCOMPARE(png.size(), QSize(96, 128));
            QFileInfo info(out);
            const QFile::Permissions group = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
            // Group and other write bits are part of the mask, so they are checked to be absent.
            // Under umask 022 a new file's 0666 becomes 0644 (owner read-write, group and other
            // read); under 077 it becomes 0600.
            QCOMPARE(info.permissions() & (group | QFile::ReadOwner | QFile::WriteOwner),
                     umask == 077 ? QFile::ReadOwner | QFile::WriteOwner
                                  : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            QCOMPARE(left, QStringList{"thumb.png"});
        } else {
            // When thumb.png was a folder, it must still be there as a folder. In the
            // missing-folder case, nothing at all may appear in the output folder.
            QCOMPARE(left, destination == "folder" ? QStringList{"thumb.png"} : QStringList());
            if (destination == "folder")
                QVERIFY(QFileInfo(out).isDir());
        }
    }

    void thumbnailerRejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList();
        QTest::newRow("no size flag") << QStringList{"128", "in", "out"};
        QTest::newRow("size not a number") << QStringList{"-s", "big", "in", "out"};
        QTest::newRow("size zero") << QStringList{"-s", "0", "in", "out"};
        QTest::newRow("missing output") << QStringList{"-s", "128", "in"};
        QTest::newRow("remote URI") << QStringList{"-s", "128", "sftp://host/x.goodnotes", "out"};
    }
    void thumbnailerRejectsBadArguments()
    {
        QFETCH(QStringList, args);
        QByteArray err;
        // Every row must fail with a nonzero status and must write something to standard error.
        QVERIFY(runThumbnailer(args, &err) != 0);
        QVERIFY(!err.isEmpty());
    }

    // After a replacement the file manager's thumbnail shows the new background behind the
    // handwriting, although the stored preview still shows the old one.
    void replacedDocumentShowsNewBackground()
    {
        QTemporaryDir dir;
        const QString doc = dir.filePath("Formulaire.goodnotes");
        const QRectF page(0, 0, 300, 400);
        // The two pages differ only in fill colour: blue before, yellow after. Any yellow in the
        // thumbnail can therefore only come from the new background.
        const QByteArray oldPdf = PF::makeRawPdf({PF::Page{page, {}, 0, {{QRectF(0, 0, 300, 400), QColor(40, 90, 220)}}}});
        const QByteArray newPdf = PF::makeRawPdf({PF::Page{page, {}, 0, {{QRectF(0, 0, 300, 400), QColor(240, 200, 40)}}}});

        // GoodNotes' stored preview: the old background with a black stroke of handwriting.
        QImage stored = ApercuFinder::renderFirstPage(oldPdf, 150, 200);
        QVERIFY(!stored.isNull());
        {
            QPainter p(&stored);
            // The stroke covers x 20 to 129 and y 90 to 101 of the 150x200 preview. The ink probe
            // at (75, 96) lies inside it; the background probe at (75, 30) lies well above it.
            p.fillRect(QRect(20, 90, 110, 12), Qt::black);
        }
        QVERIFY(writeDocument(doc, oldPdf, encode(stored.convertToFormat(QImage::Format_RGB32), "PNG")));
        // A PNG named .jpg decodes the same; keep the stored preview lossless for exact colours.

        const auto result = ReplacementService::replace(QUuid::createUuid(), doc, kBackground, newPdf, 1);
        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        // Without the user extended attribute set by the replacement, the case cannot be
        // exercised, so the test is skipped rather than failed.
        if (!ApercuFinder::readAttribute(doc))
            QSKIP("this filesystem keeps no user extended attributes");

        const QString out = dir.filePath("thumb.png");
        QCOMPARE(runThumbnailer({"-s", "200", doc, out}), 0);
        QImage thumb;
        QVERIFY(thumb.load(out));
        // Size 200 with a 3:4 preview gives 150x200, the same as the stored preview, so the probe
        // coordinates carry over unchanged.
        QCOMPARE(thumb.size(), QSize(150, 200));
        const QColor background = thumb.pixelColor(75, 30);
        // Yellow (240, 200, 40) passes both red > 200 and blue < 100, while the old blue (40, 90,
        // 220) fails both.
        QVERIFY2(background.red() > 200 && background.blue() < 100, qPrintable(background.name()));
        const QColor ink = thumb.pixelColor(75, 96);
        QVERIFY2(ink.red() < 60 && ink.green() < 60 && ink.blue() < 60, qPrintable(ink.name()));
    }

    // The file manager's thumbnail of a replaced document is the full-size recomposition scaled
    // down to the size asked for, within a small difference per pixel, however small that size:
    // the handwriting keeps its colour and the background around it is the new one.
    void thumbnailIsTheRecompositionScaledDown_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("128") << 128;
        QTest::newRow("256") << 256;
        QTest::newRow("512") << 512;
    }
    void thumbnailIsTheRecompositionScaledDown()
    {
        QFETCH(int, size);
        namespace AS = palimor::ApercuSupport;
        QTemporaryDir dir;
        const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
        // Pointing the cache at the temporary folder keeps the child's cache apart from the user's
        // and from other rows. The scope guard restores the old value even when a QVERIFY returns
        // early.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
        const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", previousCache); });
        const QString doc = dir.filePath("Formulaire.goodnotes");
        const QString untouched = dir.filePath("Avant.goodnotes");
        const QByteArray before = AS::ruledFormPdf(0);
        QVERIFY(writeDocument(doc, before, AS::handwrittenPreview(before, QSize(768, 1024))));
        // The copy is taken before the replacement, so it still carries only the old preview and
        // serves as the stale image to compare against.
        QVERIFY(QFile::copy(doc, untouched));
        const auto result = ReplacementService::replace(QUuid::createUuid(), doc, kBackground, AS::ruledFormPdf(1), 2);
        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        if (!ApercuFinder::estRecompose(doc))
            QSKIP("this filesystem keeps no user extended attributes");

        const QString out = dir.filePath("thumb.png");
        QCOMPARE(runThumbnailer({"-s", QString::number(size), doc, out}), 0);
        const QImage thumb(out);
        // Each size s asks for an s*3/4 by s thumbnail, for example 96x128 for 128, matching the
        // 3:4 ratio of the 768x1024 preview.
        QCOMPARE(thumb.size(), QSize(size * 3 / 4, size));

        const QImage full = ApercuFinder::image(doc).scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const AS::PixelDifference d = AS::difference(thumb, full);
        const QByteArray measured = QByteArray::number(d.mean) + " mean, " + QByteArray::number(d.farShare * 100) + " % far";
        // The background is drawn at the size the thumbnail is blended at: its rules, thinner
        // than a pixel there, come out a pixel wide (measured: 7.4 levels and 8 % of the pixels
        // at 128, less above).
        QVERIFY2(d.mean < 9.0 && d.farShare < 0.10, measured.constData());
        const QImage stored = ApercuFinder::image(untouched).scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The thumbnail must be clearly further from the stale preview than from the
        // recomposition. With a mean of 7.4 against the recomposition, the mean against the stale
        // preview must exceed 18.8.
        QVERIFY2(AS::difference(thumb, stored).mean > 2 * d.mean + 4, measured.constData());

        // Only pixels well inside the ink are sampled, so edge blending with the new background
        // cannot push them outside the 24-level tolerance.
        for (const QPoint& at : AS::pixelsWellInside(thumb, AS::inkOnPage())) {
            const QColor seen = thumb.pixelColor(at);
            QVERIFY2(AS::coloursNear(seen, AS::inkColour, 24),
                     qPrintable(QStringLiteral("ink at %1,%2 is %3").arg(at.x()).arg(at.y()).arg(seen.name())));
        }
    }

    // Small documents whose preview reference names a background far larger than any real one:
    // the thumbnailer that a file manager runs by itself on every file it shows reads no
    // background before the reference is proved to describe the document's preview, reads none
    // larger than a thumbnail ever needs, and takes memory only as bytes really arrive. Each is
    // measured against the same reference naming an ordinary background, in a process of its own.
    void thumbnailerOfABackgroundBomb_data()
    {
        QTest::addColumn<bool>("proved");      // whether the reference's digest is the preview's
        QTest::addColumn<quint64>("inflates"); // zeros the named entry really inflates to beyond its own
        QTest::addColumn<quint32>("claimed");  // the size its entry claims instead, 0 for its own

        // MB is 1 << 20 bytes. The 100 MB row therefore inflates 104,857,600 zeros beyond the
        // entry's own content, and the 160 MB row 167,772,160.
        constexpr quint64 MB = 1 << 20;
        // Claimed rows inflate nothing extra. Instead, setRecordedSize patches the entry's
        // recorded size to 1,000,000,000 after the archive is written.
        QTest::newRow("proved, claims 1 GB") << true << quint64(0) << quint32(1000 * 1000 * 1000);
        QTest::newRow("not proved, claims 1 GB") << false << quint64(0) << quint32(1000 * 1000 * 1000);
        QTest::newRow("not proved, inflates to 100 MB") << false << 100 * MB << quint32(0);
        QTest::newRow("proved, inflates to 160 MB") << true << 160 * MB << quint32(0);
    }
    void thumbnailerOfABackgroundBomb()
    {
        QFETCH(bool, proved);
        QFETCH(quint64, inflates);
        QFETCH(quint32, claimed);
        QTemporaryDir dir;
        const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
        const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", previousCache); });

        const QByteArray pdf = PF::makeBlankPdf({QSizeF(300, 400)});
        const QByteArray preview = jpegOfSize(60, 80, QColor(200, 30, 30));
        // Bytes deflate cannot shrink, so that the stored entry is large enough to back a claim.
        QByteArray noise(1200 * 1000, Qt::Uninitialized);
        // The fixed seed makes the noise the same on every run. fillRange writes noise.size()/4 =
        // 300,000 words, covering all 1,200,000 bytes.
        QRandomGenerator random(26);
        random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        // The noise is appended only for claimed rows; rows that inflate zeros keep the bare PDF.
        AF::Entry bomb = AF::file(kBackground, claimed ? pdf + noise : pdf);
        bomb.zeros = inflates;
        // Returns an empty string if the archive cannot be written or its size claim cannot be
        // patched, "no attribute" if the reference cannot be encoded or stored, and the path
        // otherwise. Both documents share the same proved flag and preview.
        const auto document = [&](const QString& name, const AF::Entry& background, quint32 claim) -> QString {
            const QString path = dir.filePath(name);
            const QList<AF::Entry> entries{AF::directory("attachments/"), background, AF::file("notes/page-1", "ink"),
                                           AF::file("thumbnail.jpg", preview, false)};
            if (!AF::write(path, entries) || (claim && !AF::setRecordedSize(path, kBackground, claim)))
                return QString();
            ApercuFinder::Reference reference;
            // When proved, the digest is the SHA-256 of the exact preview bytes stored in the
            // archive; otherwise it is a fixed string that does not match them.
            reference.vignette = proved ? Digest::sha256(preview) : QString(64, QLatin1Char('0'));
            reference.fond = kBackground;
            // The reference's rendering is the blank page drawn at the preview's 60x80. An
            // encoding failure leaves it empty rather than stopping the test.
            reference.rendu = ApercuFinder::pngData(ApercuFinder::renderFirstPage(pdf, 60, 80)).value_or(QByteArray());
            const std::optional<QByteArray> encoded = ApercuFinder::encodeReference(reference);
            return encoded && ApercuFinder::writeAttribute(path, *encoded) ? path : QStringLiteral("no attribute");
        };
        const QString ordinary = document("Ordinaire.goodnotes", AF::file(kBackground, pdf), 0);
        const QString crafted = document("Piege.goodnotes", bomb, claimed);
        QVERIFY(!ordinary.isEmpty() && !crafted.isEmpty());
        if (ordinary == "no attribute" || crafted == "no attribute")
            QSKIP("this filesystem keeps no user extended attributes");
        // The bound is 2 MiB, so the crafted document stays small on disk despite any claim or
        // inflation it carries.
        QVERIFY2(QFileInfo(crafted).size() < 2 * (1 << 20), "the document itself is small");

        // The ordinary document runs first, in its own process, to give the baseline peak for the
        // same reference and preview.
        const ChildProcesses::Run base = ChildProcesses::runMeasured(
            QStringLiteral(PALIMOR_THUMBNAILER), {"-s", "128", ordinary, dir.filePath("ordinary.png")});
        QCOMPARE(base.status, 0);
        const QString out = dir.filePath("crafted.png");
        const ChildProcesses::Run run = ChildProcesses::runMeasured(QStringLiteral(PALIMOR_THUMBNAILER),
                                                                    {"-s", "128", crafted, out});
        QCOMPARE(run.status, 0);
        // The stored preview, as it is.
        QImage png;
        QVERIFY(png.load(out, "PNG"));
        QCOMPARE(png.size(), QSize(96, 128));
        const QColor centre = png.pixelColor(48, 64);
        // A red centre shows the thumbnail is the stored red preview scaled to 96x128, not the
        // white blank background.
        QVERIFY2(qAbs(centre.red() - 200) < 12 && centre.green() < 50, qPrintable(centre.name()));
        // The crafted run may peak at most 48 MiB (50,331,648 bytes) above the ordinary one.
        // Shifting by 20 reports both peaks in MiB in the failure message.
        QVERIFY2(run.peakBytes <= base.peakBytes + 48 * (1 << 20),
                 qPrintable(QStringLiteral("peak %1 MB against %2 MB for an ordinary document")
                                .arg(run.peakBytes >> 20).arg(base.peakBytes >> 20)));
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestThumbnailProvider)
#include "tst_thumbnailprovider.moc"
