// Building and passing on the preview reference of real documents, and the stored preview
// recomposed with the current background.

#include "ArchiveFixtures.h"
#include "ApercuSupport.h"
#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/BackupManager.h"
#include "palimor/Digest.h"
#include "palimor/GoodNotesDocument.h"
#include "palimor/ReplacementService.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

using namespace palimor;
using ApercuSupport::colourBytes;
using ApercuSupport::filesystemHasUserAttributes;
namespace Apercu = palimor::ApercuFinder;
using ApercuFinder::Reference;
using PdfFixtures::Fill;
using PdfFixtures::Page;

namespace {

// Previews are 120 × 160 pixels of pages of 300 × 400 points.
constexpr int W = 120;
// W and H keep the 3 : 4 shape of a 300 × 400 pt page, so one point is 0.4 pixel in both
// directions.
constexpr int H = 160;

// These are two attachment entry names. Tests store a background under one of them and then look
// it up, or fail to find it, under the other.
const QString kFondA = QStringLiteral("attachments/1C9E0B52-AAAA");
const QString kFondB = QStringLiteral("attachments/1C9E0B52-BBBB");

// Each background is a two-page PDF whose second page is blank; previews are rendered from the
// first page only.
QByteArray backgroundPdf(const QList<Fill>& fills)
{
    Page page;
    page.mediaBox = QRectF(0, 0, 300, 400);
    page.fills = fills;
    Page second = page;
    second.fills = {};
    return PdfFixtures::makeRawPdf({page, second});
}

// Background A: a black block in the upper left. In pixels of the preview: x 12–48, y 20–60.
QByteArray pdfA()
{
    // PDF y runs upward from the bottom. The block at x 30–120 and y 250–350 pt lands at pixels x
    // 30×0.4 = 12 to 48, and at y (400−350)×0.4 = 20 to (400−250)×0.4 = 60 counted from the top.
    return backgroundPdf({Fill{QRectF(30, 250, 90, 100), Qt::black}});
}

// Background B: a black block in the lower right (pixels x 72–108, y 100–140) and a red one
// below A's place (pixels x 12–48, y 112–140).
QByteArray pdfB()
{
    // The black block at x 180–270 and y 50–150 pt gives pixels x 72–108 and y (400−150)×0.4 = 100
    // to 140. The red block, at y 50–120 pt, gives y 112–140.
    return backgroundPdf({Fill{QRectF(180, 50, 90, 100), Qt::black},
                          Fill{QRectF(30, 50, 90, 70), QColor(255, 0, 0)}});
}

// Strokes drawn on the page: blue bands across the whole width (rows 76–83) and down the
// whole height (columns 28–33, over A's block and B's red one; columns 88–93, over B's block).
QImage withStrokes(QImage image)
{
    // The image is taken by value, so the caller's rendering stays free of strokes. The opaque
    // blue fills replace whatever the background drew there.
    QPainter painter(&image);
    painter.fillRect(QRect(0, 76, W, 8), QColor(0, 0, 255));
    painter.fillRect(QRect(28, 0, 6, H), QColor(0, 0, 255));
    painter.fillRect(QRect(88, 0, 6, H), QColor(0, 0, 255));
    return image;
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 100 keeps JPEG error small enough for near()'s 12-level tolerance and for the
    // mean-difference bound of 2 used below.
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

// The preview GoodNotes would have stored for a page showing this background with the strokes.
QByteArray previewOf(const QByteArray& pdf)
{
    // The preview is rendered at exactly W × H, the size at which references are built and
    // pictures recomposed.
    return jpegOf(withStrokes(Apercu::renderFirstPage(pdf, W, H)));
}

QImage decoded(const QByteArray& bytes)
{
    // Undecodable bytes give a null image, which several checks compare against.
    return QImage::fromData(bytes);
}

// Each colour channel may differ by up to the tolerance, which absorbs JPEG artefacts; the alpha
// channel is not compared.
bool near(const QImage& image, int x, int y, QRgb expected, int tolerance = 12)
{
    const QRgb pixel = image.pixel(x, y);
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance
        && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// Mean absolute difference over all colour channels of two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    // Both images are converted to four bytes per pixel so that raw scan lines can be walked in
    // step. The caller must pass images of one size, because only a's dimensions are read.
    const QImage x = a.convertToFormat(QImage::Format_RGBX8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBX8888);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) {
            // Every fourth byte is RGBX padding, so it is skipped, and only three channels per
            // pixel enter both the sum and the divisor.
            if (i % 4 != 3)
                sum += std::abs(int(p[i]) - int(q[i]));
        }
    }
    return double(sum) / double(x.width() * x.height() * 3);
}

QByteArray bytesOf(const Reference& reference)
{
    // The optional is dereferenced unchecked: every reference built in these tests is expected to
    // encode.
    return *Apercu::encodeReference(reference);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An empty array when the file cannot be opened, as for a file that does not exist.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whatever the process writes to its standard output and error streams while it lives.
class CapturedOutput {
public:
    explicit CapturedOutput(const QString& file) : m_file(file)
    {
        // Flushing first sends text already buffered by stdio to the real streams rather than into
        // the capture file.
        std::fflush(stdout);
        std::fflush(stderr);
        // O_TRUNC makes each capture start from an empty file.
        const int sink = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptors 1 and 2 are duplicated before they are replaced, so restore() can put them
        // back. dup2 then points both at the file, and the file's own descriptor is closed because
        // 1 and 2 now hold it open.
        m_out = ::dup(1);
        m_err = ::dup(2);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        ::close(sink);
    }
    // Restores the streams when the capture leaves scope without text() having been called.
    ~CapturedOutput() { restore(); }
    QByteArray text()
    {
        // Restoring first flushes stdio into the file and ends the capture, so the text read is
        // complete and later output reaches the terminal again.
        restore();
        return fileBytes(m_file);
    }

private:
    void restore()
    {
        // Setting m_out to −1 after the first run turns a second call, from text() and then from
        // the destructor, into a no-op.
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, 1);
        ::dup2(m_err, 2);
        ::close(m_out);
        ::close(m_err);
        m_out = m_err = -1;
    }
    QString m_file;
    int m_out = -1;
    int m_err = -1;
};

} // namespace

// Registers the list of archive entries as a type that QTest::addColumn and QFETCH can carry.
Q_DECLARE_METATYPE(QList<palimor::ArchiveFixtures::Entry>)

class TestRecomposition : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Probed once in initTestCase; tests that write attributes skip when it is false.
    bool m_userAttributes = false;
    // Gives each document a folder of its own, so backups made beside one document never appear
    // beside another.
    int m_counter = 0;

    // A document in a folder of its own (its backups go beside it).
    QString document(const QList<ArchiveFixtures::Entry>& entries, const QString& name = QStringLiteral("Cours.goodnotes"))
    {
        const QString folder = m_dir.filePath(QString::number(++m_counter));
        // qFatal is used rather than a failed check, because QVERIFY can only be used in functions
        // that return void.
        if (!QDir().mkpath(folder))
            qFatal("cannot create a test folder");
        const QString path = folder + QLatin1Char('/') + name;
        if (!ArchiveFixtures::write(path, entries))
            qFatal("cannot write a test archive");
        return path;
    }

    // The usual document: preview, one page, the background.
    QList<ArchiveFixtures::Entry> entries(const QByteArray& preview, const QByteArray& background)
    {
        // The background sits under kFondA, the name the tests pass to preparer and to the
        // replacement.
        return {ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), preview, false),
                ArchiveFixtures::file(QStringLiteral("notes/0A1B"), "page"),
                ArchiveFixtures::directory(QStringLiteral("attachments/")),
                ArchiveFixtures::file(kFondA, background)};
    }

    void requireAttributes()
    {
        if (!m_userAttributes)
            QSKIP("the test folder's filesystem has no user extended attributes");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Filesystems without user extended attributes make every test that calls
        // requireAttributes() skip instead of fail.
        m_userAttributes = filesystemHasUserAttributes(m_dir.path());
    }

    // Blending

    void blend_data()
    {
        // One pixel each: preview, old rendering, new rendering (red, green, blue, fourth byte).
        QTest::addColumn<QByteArray>("preview");
        QTest::addColumn<QByteArray>("oldRendering");
        QTest::addColumn<QByteArray>("newRendering");
        QTest::addColumn<QByteArray>("expected");

        // px builds one four-byte pixel; rows concatenate pixels into longer buffers.
        auto px = [](int r, int g, int b, int x = 0) {
            const char bytes[4] = {char(r), char(g), char(b), char(x)};
            return QByteArray(bytes, 4);
        };
        // The rows fix this rule. Where the old and new renderings agree on red, green and blue,
        // the preview is kept. Otherwise d is the largest channel gap between preview and old
        // rendering, and the weight is 60 up to d = 40, then 100 − d, down to 0. Each channel
        // becomes preview + (new − old) × weight / 60, truncated toward zero and clamped to 0–255.
        QTest::newRow("renderings agree: preview kept")
            << px(10, 200, 30, 9) << px(255, 255, 255, 1) << px(255, 255, 255, 2) << px(10, 200, 30, 9);
        QTest::newRow("background shown: white to black")
            << px(255, 255, 255) << px(255, 255, 255) << px(0, 0, 0) << px(0, 0, 0);
        // d = 70 gives weight 30. Then 30 × (0 − 255) / 60 = −127.5, truncated to −127, and 185 −
        // 127 = 58.
        QTest::newRow("70 apart: weight 30, -255 gives -127")
            << px(185, 185, 185) << px(255, 255, 255) << px(0, 0, 0) << px(58, 58, 58);
        // Only blue is 70 from the old rendering, yet d = 70 applies to all three channels: 255 −
        // 127 = 128 and 185 − 127 = 58.
        QTest::newRow("largest channel difference decides")
            << px(255, 255, 185) << px(255, 255, 255) << px(0, 0, 0) << px(128, 128, 58);
        QTest::newRow("39 apart: full change")
            << px(216, 216, 216) << px(255, 255, 255) << px(200, 200, 200) << px(161, 161, 161);
        // d = 40 still takes the full weight 60: 215 + (200 − 255) = 160.
        QTest::newRow("40 apart: still full change")
            << px(215, 215, 215) << px(255, 255, 255) << px(200, 200, 200) << px(160, 160, 160);
        // d = 41 gives weight 59: 59 × −55 = −3245, and −3245 / 60 = −54.08, truncated to −54, so
        // 214 − 54 = 160.
        QTest::newRow("41 apart: weight 59, -3245/60 truncated")
            << px(214, 214, 214) << px(255, 255, 255) << px(200, 200, 200) << px(160, 160, 160);
        // A preview pixel 100 from the old rendering gets weight 0 and stays as it is.
        QTest::newRow("100 apart: weight 0")
            << px(155, 155, 155) << px(255, 255, 255) << px(0, 0, 0) << px(155, 155, 155);
        QTest::newRow("stroke far from the old rendering kept")
            << px(0, 0, 255) << px(255, 255, 255) << px(0, 0, 0) << px(0, 0, 255);
        // d = 41, weight 59 and new − old = −1: −59 / 60 truncates to 0, not −1.
        QTest::newRow("product -59 gives 0")
            << px(100, 100, 100) << px(141, 141, 141) << px(140, 140, 140) << px(100, 100, 100);
        // d = 99 gives weight 1, so −61 / 60 truncates to −1 and 100 becomes 99.
        QTest::newRow("product -61 gives -1")
            << px(100, 100, 100) << px(199, 199, 199) << px(138, 138, 138) << px(99, 99, 99);
        QTest::newRow("product 119 gives 1")
            << px(100, 100, 100) << px(1, 1, 1) << px(120, 120, 120) << px(101, 101, 101);
        QTest::newRow("clamped above")
            << px(30, 30, 30) << px(0, 0, 0) << px(255, 255, 255) << px(255, 255, 255);
        QTest::newRow("clamped below")
            << px(230, 230, 230) << px(255, 255, 255) << px(0, 0, 0) << px(0, 0, 0);
        // d = 10 gives weight 60 on every channel. Red 250 − 255 = −5 clamps to 0, green 10 + 255
        // = 265 clamps to 255, and blue 128 + 2 = 130.
        QTest::newRow("channels move on their own")
            << px(250, 10, 128) << px(255, 0, 128) << px(0, 255, 130) << px(0, 255, 130);
        QTest::newRow("fourth byte is the preview's")
            << px(255, 255, 255, 7) << px(255, 255, 255, 1) << px(0, 0, 0, 200) << px(0, 0, 0, 7);
        // The renderings differ only in the fourth byte, which is not compared, so the whole pixel
        // is kept, its fourth byte included.
        QTest::newRow("fourth byte alone does not count as a change")
            << px(100, 100, 100, 3) << px(255, 255, 255, 0) << px(255, 255, 255, 255) << px(100, 100, 100, 3);
        QTest::newRow("three pixels, each on its own")
            << px(255, 255, 255) + px(0, 0, 255) + px(185, 185, 185)
            << px(255, 255, 255) + px(255, 255, 255) + px(255, 255, 255)
            << px(0, 0, 0) + px(0, 0, 0) + px(0, 0, 0)
            << px(0, 0, 0) + px(0, 0, 255) + px(58, 58, 58);
        // Empty buffers give an empty result.
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    }

    void blend()
    {
        QFETCH(QByteArray, preview);
        QFETCH(QByteArray, oldRendering);
        QFETCH(QByteArray, newRendering);
        QFETCH(QByteArray, expected);
        QCOMPARE(Apercu::blendNewBackground(preview, oldRendering, newRendering), expected);
    }

    void blendWithShortRendering()
    {
        // Only pixels present in all three buffers can change; nothing is read past an end.
        const QByteArray preview = QByteArray(8, '\xff');
        const QByteArray old = QByteArray(8, '\xff');
        const QByteArray newer = QByteArray(4, '\0');
        // The preview's 8 bytes are two pixels, but the new rendering holds only one. Only the
        // first pixel turns black, and the result keeps the preview's length.
        QCOMPARE(Apercu::blendNewBackground(preview, old, newer),
                 QByteArray("\0\0\0\xff\xff\xff\xff\xff", 8));
    }

    void imageFromPixels()
    {
        QByteArray buffer;
        // Pixel i has red i×40, green 255 − i×40, blue i and a zero fourth byte. Pixel (2, 1) is
        // index 5, hence 200, 55, 5.
        for (int i = 0; i < 3 * 2; ++i)
            buffer += QByteArray(1, char(i * 40)) + char(255 - i * 40) + char(i) + '\0';
        const QImage image = Apercu::imageFromPixels(3, 2, buffer);
        QCOMPARE(image.size(), QSize(3, 2));
        QCOMPARE(image.format(), QImage::Format_RGBX8888);
        QCOMPARE(image.pixel(0, 0), qRgb(0, 255, 0));
        QCOMPARE(image.pixel(2, 1), qRgb(200, 55, 5));
        // pixelBytes turns the image back into the same colour bytes it was made from.
        QCOMPARE(colourBytes(*Apercu::pixelBytes(image, 3, 2)), colourBytes(buffer));

        // A buffer one byte short of 3 × 2 × 4, a zero width and a negative height each give a
        // null image.
        QVERIFY(Apercu::imageFromPixels(3, 2, buffer.left(buffer.size() - 1)).isNull());
        QVERIFY(Apercu::imageFromPixels(0, 2, buffer).isNull());
        QVERIFY(Apercu::imageFromPixels(3, -2, buffer).isNull());
    }

    // Building a reference

    void buildReference_data()
    {
        QTest::addColumn<QList<ArchiveFixtures::Entry>>("archive");
        QTest::addColumn<QString>("fond");
        QTest::addColumn<QString>("expectedFond"); // empty: no reference

        // Every preview here shows A with strokes, so a reference exists only when some attachment
        // renders like A.
        const QByteArray preview = previewOf(pdfA());
        auto thumb = [&](const QByteArray& bytes) { return ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), bytes); };
        const auto a = ArchiveFixtures::file(kFondA, pdfA());
        const auto b = ArchiveFixtures::file(kFondB, pdfB());
        Page wide;
        wide.mediaBox = QRectF(0, 0, 400, 300);
        wide.fills = {Fill{QRectF(0, 0, 400, 300), Qt::black}};
        // The wide page, the photo, the truncated PDF and a second copy of A each test one way an
        // attachment fails or succeeds to match.
        const auto wrongShape = ArchiveFixtures::file(QStringLiteral("attachments/wide"), PdfFixtures::makeRawPdf({wide}));
        const auto photo = ArchiveFixtures::file(QStringLiteral("attachments/photo"), ArchiveFixtures::jpeg());
        const auto broken = ArchiveFixtures::file(QStringLiteral("attachments/broken"), pdfA().left(300));
        const auto copyOfA = ArchiveFixtures::file(QStringLiteral("attachments/copy"), pdfA());

        // The named entry is tried first and is used when its rendering matches the preview.
        QTest::newRow("the background named") << QList{thumb(preview), b, a} << kFondA << kFondA;
        QTest::newRow("named first, though another matches too")
            << QList{thumb(preview), a, copyOfA} << QStringLiteral("attachments/copy") << QStringLiteral("attachments/copy");
        // When the named B does not match, entries are tried in archive order. The wide page, the
        // photo, the broken PDF and B are passed over, and the copy wins over A, which comes after
        // it.
        QTest::newRow("named one does not match: archive order")
            << QList{thumb(preview), wrongShape, photo, broken, b, copyOfA, a} << kFondB << QStringLiteral("attachments/copy");
        // A directory, a note page, a link and a name absent from the archive all fall back to the
        // search, which finds A.
        QTest::newRow("named a directory")
            << QList{thumb(preview), ArchiveFixtures::directory(QStringLiteral("attachments/dir/")), a}
            << QStringLiteral("attachments/dir/") << kFondA;
        QTest::newRow("named a page")
            << QList{thumb(preview), ArchiveFixtures::file(QStringLiteral("notes/p"), pdfB()), a}
            << QStringLiteral("notes/p") << kFondA;
        QTest::newRow("named a link")
            << QList{thumb(preview), ArchiveFixtures::link(QStringLiteral("attachments/link"), kFondA.toUtf8()), a}
            << QStringLiteral("attachments/link") << kFondA;
        QTest::newRow("named nothing") << QList{thumb(preview), a} << QStringLiteral("attachments/gone") << kFondA;
        QTest::newRow("nothing matches") << QList{thumb(preview), b, wrongShape, photo} << kFondB << QString();
        QTest::newRow("no attachment") << QList{thumb(preview)} << kFondA << QString();
        // Without a decodable preview there is nothing to match a rendering against.
        QTest::newRow("no preview") << QList{a} << kFondA << QString();
        QTest::newRow("empty preview") << QList{thumb(QByteArray()), a} << kFondA << QString();
        QTest::newRow("preview not an image") << QList{thumb("not a JPEG at all"), a} << kFondA << QString();
        QTest::newRow("preview truncated") << QList{thumb(preview.left(40)), a} << kFondA << QString();
        // A blank page has too few dark pixels to be recognised.
        QTest::newRow("blank background")
            << QList{thumb(jpegOf(withStrokes(Apercu::renderFirstPage(backgroundPdf({}), W, H)))),
                     ArchiveFixtures::file(kFondA, backgroundPdf({}))}
            << kFondA << QString();
    }

    void buildReference()
    {
        QFETCH(QList<ArchiveFixtures::Entry>, archive);
        QFETCH(QString, fond);
        QFETCH(QString, expectedFond);

        const QString path = document(archive);
        const std::optional<Reference> reference = Apercu::buildReference(path, fond);
        if (expectedFond.isEmpty()) {
            QVERIFY(!reference);
            return;
        }
        // The reference records version 1, the lowercase hex SHA-256 of the exact preview bytes,
        // and the matched background's rendering as a PNG.
        QVERIFY(reference);
        QCOMPARE(reference->version, qint64(1));
        QCOMPARE(reference->fond, expectedFond);
        const QByteArray preview = archive.constFirst().content;
        QCOMPARE(reference->vignette, QString::fromLatin1(QCryptographicHash::hash(preview, QCryptographicHash::Sha256).toHex()));
        QVERIFY(reference->rendu.startsWith("\x89PNG"));
        const QImage rendu = decoded(reference->rendu);
        QCOMPARE(rendu.size(), QSize(W, H));
        // PNG is lossless, so the decoded rendu equals a fresh render of A pixel for pixel.
        QCOMPARE(rendu.convertToFormat(QImage::Format_RGBX8888), Apercu::renderFirstPage(pdfA(), W, H));
    }

    void buildReferenceOfNoArchive()
    {
        QVERIFY(!Apercu::buildReference(m_dir.filePath(QStringLiteral("absent.goodnotes")), kFondA));
        const QString text = m_dir.filePath(QStringLiteral("text.goodnotes"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A file that starts with PK but is not a ZIP archive gives no reference, whether read
        // directly or through its backups.
        file.write("PK but not a ZIP archive");
        file.close();
        QVERIFY(!Apercu::buildReference(text, kFondA));
        QVERIFY(!Apercu::referenceFromBackups(text, kFondA));
    }

    // Passing the reference on during a replacement

    void preparerBuildsFromTheDocument()
    {
        requireAttributes();
        const QString original = document(entries(previewOf(pdfA()), pdfA()));
        const QString rebuilt = document(entries(previewOf(pdfA()), pdfB()));
        // The original has no attribute, so a reference is built from its preview and its A
        // background. It is written only onto the rebuilt file, whose background is now B.
        Apercu::preparer(rebuilt, original, kFondA);

        const std::optional<Reference> reference = Apercu::validReference(rebuilt);
        QVERIFY(reference);
        QCOMPARE(reference->fond, kFondA);
        QCOMPARE(decoded(reference->rendu).convertToFormat(QImage::Format_RGBX8888),
                 Apercu::renderFirstPage(pdfA(), W, H));
        QVERIFY(!Apercu::readAttribute(original)); // only the rebuilt file is written
    }

    void preparerCopiesAValidReference()
    {
        requireAttributes();
        // A second replacement while the preview is unchanged: the first reference still
        // describes it, down to its own background entry.
        const QByteArray preview = previewOf(pdfA());
        Reference first;
        first.vignette = Digest::sha256(preview);
        first.fond = QStringLiteral("attachments/first-background");
        first.rendu = *Apercu::pngData(Apercu::renderFirstPage(pdfA(), W, H));
        const QString original = document(entries(preview, pdfB()));
        QVERIFY(Apercu::writeAttribute(original, bytesOf(first)));
        const QString rebuilt = document(entries(preview, pdfA()));

        Apercu::preparer(rebuilt, original, kFondA);
        // The original's reference matches the unchanged preview, so it is copied as it is. It
        // keeps its own fond, even though kFondA is passed and the original now holds B.
        QCOMPARE(Apercu::readReference(rebuilt), std::optional<Reference>(first));
    }

    void preparerAfterThePreviewWasRewritten()
    {
        requireAttributes();
        // First replacement A → B left a reference for the preview of A. GoodNotes then
        // rewrote the preview (now showing B), and the second replacement B → C has just
        // backed the document up as backup 2, attribute included.
        const QByteArray previewA = previewOf(pdfA());
        const QByteArray previewB = previewOf(pdfB());
        Reference stale;
        stale.vignette = Digest::sha256(previewA);
        stale.fond = kFondA;
        stale.rendu = *Apercu::pngData(Apercu::renderFirstPage(pdfA(), W, H));

        const QString original = document(entries(previewB, pdfB()));
        QVERIFY(Apercu::writeAttribute(original, bytesOf(stale)));
        const QString folder = QFileInfo(original).path();
        QVERIFY(ArchiveFixtures::write(folder + QStringLiteral("/Cours.backup.goodnotes"), entries(previewA, pdfA())));
        QVERIFY(ArchiveFixtures::write(folder + QStringLiteral("/Cours.backup-2.goodnotes"), entries(previewB, pdfB())));
        QVERIFY(Apercu::writeAttribute(folder + QStringLiteral("/Cours.backup-2.goodnotes"), bytesOf(stale)));
        // Both backups must be found, or the stale attribute of backup 2 would not be put to the
        // test.
        QCOMPARE(BackupManager::existingBackups(original).size(), 2);

        const QString rebuilt = document(entries(previewB, pdfA()));
        Apercu::preparer(rebuilt, original, kFondA);
        // The stale reference, in the document and in backup 2, names previewA's digest and so
        // matches neither. A fresh one is built from previewB and the B background, so its rendu
        // is B's.
        const std::optional<Reference> reference = Apercu::validReference(rebuilt);
        QVERIFY(reference);
        QCOMPARE(reference->vignette, Digest::sha256(previewB));
        QCOMPARE(decoded(reference->rendu).convertToFormat(QImage::Format_RGBX8888),
                 Apercu::renderFirstPage(pdfB(), W, H));
    }

    void preparerTakesTheOldestMatchingBackup()
    {
        requireAttributes();
        // Backups 1 and 3 hold the current preview; backup 1 carries a valid reference of its
        // own, which wins over building one from backup 3 or the document.
        const QByteArray preview = previewOf(pdfA());
        Reference kept;
        kept.vignette = Digest::sha256(preview);
        kept.fond = QStringLiteral("attachments/as-kept-in-backup-1");
        kept.rendu = "rendu of backup 1";
        const QString original = document(entries(preview, pdfB()));
        const QString folder = QFileInfo(original).path();
        QVERIFY(ArchiveFixtures::write(folder + QStringLiteral("/Cours.backup-3.goodnotes"), entries(preview, pdfA())));
        QVERIFY(ArchiveFixtures::write(folder + QStringLiteral("/Cours.backup-2.goodnotes"), entries(previewOf(pdfB()), pdfB())));
        QVERIFY(ArchiveFixtures::write(folder + QStringLiteral("/Cours.backup.goodnotes"), entries(preview, pdfA())));
        QVERIFY(Apercu::writeAttribute(folder + QStringLiteral("/Cours.backup.goodnotes"), bytesOf(kept)));

        const QString rebuilt = document(entries(preview, pdfB()));
        Apercu::preparer(rebuilt, original, kFondA);
        // The copied reference's rendu is not an image, yet it comes through unchanged, and backup
        // 2's differing preview is passed over.
        QCOMPARE(Apercu::readReference(rebuilt), std::optional<Reference>(kept));
    }

    void preparerLeavesNoAttribute_data()
    {
        // Each original leaves preparer nothing to build from: no preview, an empty preview, or a
        // preview of B that its A background does not render like.
        QTest::addColumn<QList<ArchiveFixtures::Entry>>("original");
        const auto a = ArchiveFixtures::file(kFondA, pdfA());
        QTest::newRow("no preview") << QList{a};
        QTest::newRow("empty preview") << QList{ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), QByteArray()), a};
        QTest::newRow("background not recognised")
            << QList{ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), previewOf(pdfB())), a};
    }

    void preparerLeavesNoAttribute()
    {
        requireAttributes();
        QFETCH(QList<ArchiveFixtures::Entry>, original);
        const QString path = document(original);
        const QString rebuilt = document(entries(previewOf(pdfA()), pdfB()));
        Apercu::preparer(rebuilt, path, kFondA);
        QVERIFY(!Apercu::readAttribute(rebuilt));
    }

    void preparerWhereNoAttributeCanBeWritten()
    {
        // The rebuilt item refuses user attributes (a named pipe does, on any filesystem): the
        // preparation ends quietly and touches nothing else.
        const QString original = document(entries(previewOf(pdfA()), pdfA()));
        const QByteArray before = fileBytes(original);
        const QString pipe = QFileInfo(original).path() + QStringLiteral("/rebuilt");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        Apercu::preparer(pipe, original, kFondA);
        QVERIFY(!Apercu::readAttribute(pipe));
        // The original's bytes must be untouched even though preparer read it.
        QCOMPARE(fileBytes(original), before);
        QVERIFY(!Apercu::readAttribute(original));
        // And a document without attribute shows its stored preview.
        QCOMPARE(Apercu::image(original), decoded(previewOf(pdfA())));
    }

    // The picture of a document

    void recomposedAfterReplacement()
    {
        requireAttributes();
        const QByteArray preview = previewOf(pdfA());
        const QString original = document(entries(preview, pdfA()));
        const QString rebuilt = document(entries(preview, pdfB()));
        Apercu::preparer(rebuilt, original, kFondA);

        QVERIFY(Apercu::estRecompose(rebuilt));
        const QImage image = Apercu::image(rebuilt);
        QCOMPARE(image.size(), QSize(W, H));
        // Where A's block was, B's white page; B's blocks where A was white; strokes kept,
        // over white, over A's block and over B's blocks alike.
        QVERIFY(near(image, 20, 40, qRgb(255, 255, 255)));
        QVERIFY(near(image, 80, 120, qRgb(0, 0, 0)));
        QVERIFY(near(image, 20, 125, qRgb(255, 0, 0)));
        QVERIFY(near(image, 110, 10, qRgb(255, 255, 255)));
        // (60, 80) lies on the horizontal band, rows 76–83. (30, 40), (30, 125) and (90, 120) lie
        // on the vertical bands over A's block, B's red block and B's black block.
        QVERIFY(near(image, 60, 80, qRgb(0, 0, 255)));
        QVERIFY(near(image, 30, 40, qRgb(0, 0, 255)));
        QVERIFY(near(image, 30, 125, qRgb(0, 0, 255)));
        QVERIFY(near(image, 90, 120, qRgb(0, 0, 255)));
        // The whole picture is what GoodNotes would draw over B.
        const QImage expected = withStrokes(Apercu::renderFirstPage(pdfB(), W, H));
        // The recomposition stays within a mean of 2 levels of a fresh drawing over B, while the
        // stored preview is more than 10 away, so the check can tell the two apart.
        QVERIFY2(meanDifference(image, expected) < 2.0, qPrintable(QString::number(meanDifference(image, expected))));
        QVERIFY(meanDifference(decoded(preview), expected) > 10.0);

        // The original, never processed, shows its stored preview.
        QVERIFY(!Apercu::estRecompose(original));
        QCOMPARE(Apercu::image(original), decoded(preview));
    }

    void recompositionIsTheBlendOfThePixelBuffers_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(W, H);
        // At 630 × 840 the rendu may be too large for the filesystem's attributes, in which case
        // the test skips below.
        QTest::newRow("large") << QSize(630, 840);
    }

    void recompositionIsTheBlendOfThePixelBuffers()
    {
        requireAttributes();
        QFETCH(QSize, size);
        QImage page = Apercu::renderFirstPage(pdfA(), size.width(), size.height());
        QPainter painter(&page);
        // Two blue diagonals, each a fortieth of the width thick, are drawn over the page as
        // strokes.
        painter.setPen(QPen(QColor(0, 0, 255), size.width() / 40));
        painter.drawLine(0, 0, size.width(), size.height());
        painter.drawLine(size.width(), 0, 0, size.height());
        painter.end();
        const QByteArray preview = jpegOf(page);
        const QString original = document(entries(preview, pdfA()));
        const QString rebuilt = document(entries(preview, pdfB()));
        // The original must yield a reference, or the comparison below would check nothing.
        QVERIFY(Apercu::buildReference(original, kFondA));
        Apercu::preparer(rebuilt, original, kFondA);
        const std::optional<Reference> reference = Apercu::readReference(rebuilt);
        if (!reference)
            QSKIP("the reference does not fit in an extended attribute of the test folder's filesystem");

        const int w = size.width();
        const int h = size.height();
        // The expected picture is blended from the same three buffers: the preview, the stored
        // rendu, and a render of the new background B at the same size.
        const QImage expected = Apercu::imageFromPixels(
            w, h,
            Apercu::blendNewBackground(*Apercu::pixelBytes(decoded(preview), w, h),
                                       *Apercu::pixelBytes(decoded(reference->rendu), w, h),
                                       *Apercu::pixelBytes(Apercu::renderFirstPage(pdfB(), w, h), w, h)));
        QCOMPARE(Apercu::image(rebuilt), expected);
        QCOMPARE(Apercu::recomposeThumbnail(rebuilt, decoded(preview), preview), expected);
        // One appended byte changes the preview's digest so that it no longer matches the
        // vignette, and no recomposed image is given.
        QVERIFY(Apercu::recomposeThumbnail(rebuilt, decoded(preview), preview + "x").isNull());
    }

    void unchangedBackgroundGivesThePreview()
    {
        requireAttributes();
        // A background that renders exactly as before changes no pixel.
        const QByteArray preview = previewOf(pdfA());
        const QString path = document(entries(preview, pdfA()));
        // Preparing a document from itself stores A's rendering while its background is still A.
        // The old and new renderings then agree, so every pixel is the preview's.
        Apercu::preparer(path, path, kFondA);
        QVERIFY(Apercu::estRecompose(path));
        const QImage image = Apercu::image(path);
        QCOMPARE(*Apercu::pixelBytes(image, W, H), *Apercu::pixelBytes(decoded(preview), W, H));
    }

    void storedPreviewShown_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<QString>("background"); // entry path of B in the document

        const QByteArray preview = previewOf(pdfA());
        Reference good;
        good.vignette = Digest::sha256(preview);
        good.fond = kFondA;
        good.rendu = *Apercu::pngData(Apercu::renderFirstPage(pdfA(), W, H));
        auto with = [&](auto change) { Reference r = good; change(r); return bytesOf(r); };
        auto renduOf = [](QSize size) { return *Apercu::pngData(Apercu::renderFirstPage(pdfA(), size.width(), size.height())); };

        // Every row leaves something wrong in the attribute or in the document, so the stored
        // preview is shown and nothing is recomposed.
        QTest::newRow("no attribute") << QByteArray() << kFondA;
        QTest::newRow("preview rewritten since")
            << with([&](Reference& r) { r.vignette = Digest::sha256(previewOf(pdfB())); }) << kFondA;
        // The vignette must equal the lowercase hex digest exactly.
        QTest::newRow("vignette in capitals")
            << with([](Reference& r) { r.vignette = r.vignette.toUpper(); }) << kFondA;
        // The rendu must decode to exactly W × H; one pixel narrower, shorter or wider is refused.
        QTest::newRow("rendu one pixel narrower")
            << with([&](Reference& r) { r.rendu = renduOf({W - 1, H}); }) << kFondA;
        QTest::newRow("rendu one pixel shorter")
            << with([&](Reference& r) { r.rendu = renduOf({W, H - 1}); }) << kFondA;
        QTest::newRow("rendu one pixel larger")
            << with([&](Reference& r) { r.rendu = renduOf({W + 1, H}); }) << kFondA;
        QTest::newRow("rendu not an image") << with([](Reference& r) { r.rendu = "not a PNG"; }) << kFondA;
        QTest::newRow("rendu empty") << with([](Reference& r) { r.rendu.clear(); }) << kFondA;
        QTest::newRow("rendu a truncated PNG")
            << with([&](Reference& r) { r.rendu = r.rendu.left(r.rendu.size() / 2); }) << kFondA;
        // The document stores B under kFondB, so the otherwise good reference's kFondA names no
        // entry.
        QTest::newRow("fond names nothing") << bytesOf(good) << kFondB;
        QTest::newRow("fond names a directory")
            << with([](Reference& r) { r.fond = QStringLiteral("attachments/"); }) << kFondB;
        QTest::newRow("fond is not a PDF")
            << with([](Reference& r) { r.fond = QStringLiteral("notes/0A1B"); }) << kFondA;
        QTest::newRow("fond empty") << with([](Reference& r) { r.fond.clear(); }) << kFondA;
        // A PDF under pages/ rather than attachments/ is refused as fond even though it exists.
        QTest::newRow("fond a PDF outside the attachments")
            << with([](Reference& r) { r.fond = QStringLiteral("pages/B"); }) << QStringLiteral("pages/B");
        QTest::newRow("not a property list") << QByteArray("garbage garbage garbage garbage garbage") << kFondA;
        // Only version 1 is accepted.
        QTest::newRow("version 2") << with([](Reference& r) { r.version = 2; }) << kFondA;
    }

    void storedPreviewShown()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(QString, background);
        // The row without an attribute runs even where user attributes are missing.
        if (!attribute.isEmpty())
            requireAttributes();

        const QByteArray preview = previewOf(pdfA());
        const QString path = document({ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), preview),
                                       ArchiveFixtures::file(QStringLiteral("notes/0A1B"), "page"),
                                       ArchiveFixtures::directory(QStringLiteral("attachments/")),
                                       ArchiveFixtures::file(background, pdfB())});
        if (!attribute.isEmpty())
            QVERIFY(Apercu::writeAttribute(path, attribute));
        QVERIFY(!Apercu::estRecompose(path));
        const QImage image = Apercu::image(path);
        QCOMPARE(image, decoded(preview));
        QVERIFY(!image.isNull());
    }

    void noPicture_data()
    {
        QTest::addColumn<QList<ArchiveFixtures::Entry>>("archive");
        const auto a = ArchiveFixtures::file(kFondA, pdfA());
        auto thumb = [](const QByteArray& bytes) { return ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), bytes); };
        QTest::newRow("no preview") << QList{a};
        QTest::newRow("empty preview") << QList{thumb(QByteArray()), a};
        QTest::newRow("preview not an image") << QList{thumb("%PDF-1.4 no picture"), a};
        QTest::newRow("preview cut short") << QList{thumb(previewOf(pdfA()).left(20)), a};
        // The preview entry's name is matched with its case, so Thumbnail.jpg is not found.
        QTest::newRow("preview under another name")
            << QList{ArchiveFixtures::file(QStringLiteral("Thumbnail.jpg"), previewOf(pdfA())), a};
    }

    void noPicture()
    {
        QFETCH(QList<ArchiveFixtures::Entry>, archive);
        const QString path = document(archive);
        // Even with a reference in place, a document without a readable preview has no picture.
        if (m_userAttributes) {
            Reference reference;
            // The vignette is the digest of empty bytes, so it matches the empty-preview row, and
            // still no picture results.
            reference.vignette = Digest::sha256(QByteArray());
            reference.fond = kFondA;
            reference.rendu = *Apercu::pngData(Apercu::renderFirstPage(pdfA(), W, H));
            QVERIFY(Apercu::writeAttribute(path, bytesOf(reference)));
        }
        QVERIFY(Apercu::image(path).isNull());
        QVERIFY(!Apercu::estRecompose(path));
    }

    void damagedImagesPrintNothing()
    {
        requireAttributes();
        const QByteArray preview = previewOf(pdfA());
        const QByteArray rendu = *Apercu::pngData(Apercu::renderFirstPage(pdfA(), W, H));
        QByteArray brokenHeader = rendu;
        brokenHeader[18] = char(brokenHeader[18] ^ 0x40); // inside IHDR's width: checksum fails
        QByteArray scrambled = preview;
        // 64 bytes a third of the way in are overwritten, damaging the JPEG's compressed data.
        for (qsizetype i = scrambled.size() / 3; i < scrambled.size() / 3 + 64; ++i)
            scrambled[i] = char(0xa5);
        // The damaged previews are half a JPEG, a scrambled JPEG, the first 200 bytes of a PNG and
        // the PNG with a broken header.
        const QList<QByteArray> previews{preview.left(preview.size() / 2), scrambled, rendu.left(200), brokenHeader};
        const QImage page = Apercu::renderFirstPage(pdfA(), W, H);
        const QList<QByteArray> rendus{rendu.left(rendu.size() / 2), rendu.left(rendu.size() - 12), brokenHeader,
                                       ApercuSupport::pngThatDoesNotInflate(page),
                                       ApercuSupport::pngWithRowsMissing(page)};

        QList<QString> documents;
        for (const QByteArray& bytes : previews)
            documents.append(document(entries(bytes, pdfB())));
        // These documents keep an intact preview and carry a reference whose vignette matches it
        // but whose rendu is damaged.
        for (const QByteArray& bytes : rendus) {
            Reference reference;
            reference.vignette = Digest::sha256(preview);
            reference.fond = kFondA;
            reference.rendu = bytes;
            documents.append(document(entries(preview, pdfB())));
            QVERIFY(Apercu::writeAttribute(documents.constLast(), bytesOf(reference)));
        }

        // Everything written to stdout and stderr by decoding, scaling and building references is
        // captured, and the expected text is empty.
        CapturedOutput output(m_dir.filePath(QStringLiteral("output.txt")));
        for (const QString& path : documents) {
            Apercu::image(path);
            // Scaled to 15 × 20, an eighth of each side.
            Apercu::scaledImage(path, QSizeF(W / 8, H / 8));
            Apercu::buildReference(path, kFondA);
        }
        QCOMPARE(output.text(), QByteArray());
        // A damaged preview may still decode in part; a damaged rendu always leaves the stored
        // preview as it is.
        for (qsizetype i = previews.size(); i < documents.size(); ++i)
            QCOMPARE(Apercu::image(documents.at(i)), decoded(preview));
    }

    void noPictureOfNoArchive()
    {
        QVERIFY(Apercu::image(m_dir.filePath(QStringLiteral("absent.goodnotes"))).isNull());
        // An empty path gives a null image, as a missing file does.
        QVERIFY(Apercu::image(QString()).isNull());
        QVERIFY(!Apercu::estRecompose(m_dir.filePath(QStringLiteral("absent.goodnotes"))));
    }

    // Through the replacement itself

    void replacementLeavesARecomposablePreview()
    {
        requireAttributes();
        const QByteArray preview = previewOf(pdfA());
        const QString path = document(entries(preview, pdfA()));
        // Replaces the background at kFondA with B's PDF. On failure, the result's message is
        // shown by QVERIFY2.
        const ReplacementResult result = ReplacementService::replace(QUuid::createUuid(), path, kFondA, pdfB(), 2);
        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));

        QVERIFY(Apercu::estRecompose(path));
        const QImage image = Apercu::image(path);
        QVERIFY(near(image, 20, 40, qRgb(255, 255, 255)));
        QVERIFY(near(image, 80, 120, qRgb(0, 0, 0)));
        QVERIFY(near(image, 30, 40, qRgb(0, 0, 255)));
        QVERIFY(meanDifference(image, withStrokes(Apercu::renderFirstPage(pdfB(), W, H))) < 2.0);

        // GoodNotes then rewrites the preview: the reference no longer describes it.
        const QByteArray rewritten = previewOf(pdfB());
        const QByteArray attribute = *Apercu::readAttribute(path);
        // Removing and rewriting the file drops its attributes, so the saved attribute is written
        // back and only the preview differs.
        QVERIFY(QFile::remove(path));
        QVERIFY(ArchiveFixtures::write(path, entries(rewritten, pdfB())));
        QVERIFY(Apercu::writeAttribute(path, attribute));
        // The reference's vignette still names the old preview, so the rewritten preview is shown
        // unchanged.
        QVERIFY(!Apercu::estRecompose(path));
        QCOMPARE(Apercu::image(path), decoded(rewritten));
    }
};

QTEST_MAIN(TestRecomposition)
#include "tst_recomposition.moc"
