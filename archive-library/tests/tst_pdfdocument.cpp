/*
 * Tests how PdfDocument and PDFGeometry open PDF bytes and how PdfPage reports its boxes and
 * renders, using documents the fixtures build in memory. Each private slot is one QTest case, and
 * a slot ending in _data fills a table whose rows QTest feeds, one at a time, to the slot of the
 * same name through QFETCH. Rendered images are checked by reading colour letters at the centres
 * of the four quarters and at the four corner pixels. One string such as "RGBY" therefore states
 * both the page's orientation and that it reaches every edge. The helpers in the anonymous
 * namespace build pages, produce repeatable random bytes and capture standard error, and keep no
 * state between tests.
 */
#include "PdfFixtures.h"

#include "palimor/PDFGeometry.h"
#include "palimor/PdfDocument.h"

#include <algorithm>
#include <cstdlib>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace palimor;
using namespace palimor::PdfFixtures;

// QTest stores each data column value as a QVariant, which needs this declaration before a Page
// can be used as a column type.
Q_DECLARE_METATYPE(palimor::PdfFixtures::Page)

namespace {

// One letter per colour the fixtures paint, so that expectations read as a picture:
// R red, G green, B blue, Y yellow, W white, K black.
QString colourName(const QImage& image, int x, int y)
{
    // Read the bytes themselves: the pixel order is red, green, blue, ignored.
    const uchar* p = image.constScanLine(y) + 4 * x;
    static const struct {
        QChar name;
        int r, g, b;
    } known[] = {{'R', 255, 0, 0},   {'G', 0, 255, 0}, {'B', 0, 0, 255},
                 {'Y', 255, 255, 0}, {'W', 255, 255, 255}, {'K', 0, 0, 0}};
    for (const auto& k : known) {
        // Each channel may be off by up to 8 either way: (250, 3, 0) still reads as R, while (240,
        // 0, 0) matches nothing.
        if (qAbs(p[0] - k.r) <= 8 && qAbs(p[1] - k.g) <= 8 && qAbs(p[2] - k.b) <= 8)
            return QString(k.name);
    }
    // An unknown colour is spelled out as its three values, so a failed comparison shows what was
    // actually there.
    return QStringLiteral("(%1,%2,%3)").arg(p[0]).arg(p[1]).arg(p[2]);
}

// Centres of the four quarters: top-left, top-right, bottom-left, bottom-right.
QString quarterColours(const QImage& image)
{
    // Integer division picks the sample pixels: a 200 × 100 image is read at x 50 and 150, y 25
    // and 75.
    const int w = image.width();
    const int h = image.height();
    return colourName(image, w / 4, h / 4) + colourName(image, 3 * w / 4, h / 4)
        + colourName(image, w / 4, 3 * h / 4) + colourName(image, 3 * w / 4, 3 * h / 4);
}

// The outermost pixels, in the same order: the page must fill the image to its edges.
QString cornerColours(const QImage& image)
{
    // Last valid column and row; a 1 × 1 image reads the same pixel four times.
    const int r = image.width() - 1;
    const int b = image.height() - 1;
    return colourName(image, 0, 0) + colourName(image, r, 0) + colourName(image, 0, b)
        + colourName(image, r, b);
}

Page quadrantPage(const QRectF& media, int rotate, const QRectF& crop = {})
{
    // Black everywhere the crop box leaves out, so that drawing the wrong box shows.
    QList<Fill> fills;
    // Without a crop box the quadrants cover the whole media box and no black fill is added.
    const QRectF shown = crop.isNull() ? media : crop;
    if (!crop.isNull())
        fills.append({media, QColor(0, 0, 0)});
    fills += quadrants(shown);
    return Page{.mediaBox = media, .cropBox = crop, .rotate = rotate, .fills = fills};
}

QByteArray randomBytes(int size, quint32 seed)
{
    // Seeded, so each seed yields the same bytes on every run and a failing row can be reproduced.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Everything poppler writes to the process's standard error while `work` runs.
template <typename Work>
QByteArray capturedStandardError(Work work)
{
    // If the temporary file cannot open, a non-empty marker comes back, so the empty-output check
    // fails instead of passing unchecked.
    QTemporaryFile sink;
    if (!sink.open())
        return "cannot capture";
    // Flushing first keeps text buffered before the redirect out of the sink.
    fflush(stderr);
    // dup keeps a copy of the real standard error so it can be restored after dup2 points
    // descriptor 2 at the file.
    const int saved = dup(STDERR_FILENO);
    dup2(sink.handle(), STDERR_FILENO);
    work();
    // Flush again before restoring, or output still buffered from work would reach the real stream
    // instead of the capture.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The writes moved the file position to the end, so it is rewound to read everything from the
    // start.
    sink.seek(0);
    return sink.readAll();
}

// A page of 300 × 200 points with one horizontal rule, stroked `width` points wide across it at
// `y`.
QByteArray ruledPdf(double width, double y)
{
    const QByteArray w = QByteArray::number(width);
    const QByteArray at = QByteArray::number(y);
    // PDF content operators: RG sets a black stroke colour, w the line width, m and l the ends at
    // x 10 and x 290, and S strokes the line.
    const QByteArray rule = "0 0 0 RG " + w + " w 10 " + at + " m 290 " + at + " l S\n";
    return makeRawPdf({Page{.mediaBox = QRectF(0, 0, 300, 200), .drawing = rule}});
}

// The darkest grey level in the image (0 black, 255 white).
int darkest(const QImage& image)
{
    // Starts at white, so an image with no pixels or only white ones gives 255.
    int level = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            level = std::min(level, qGray(image.pixel(x, y)));
    }
    return level;
}

} // namespace

// One QTest case per private slot; each _data slot runs before its partner and supplies its rows.
class TestPdfDocument : public QObject {
    Q_OBJECT

private slots:
    void rejectsWhatIsNotAnOpenablePdf_data();
    void rejectsWhatIsNotAnOpenablePdf();
    void damagedBytesNeverCrash();
    void pagesAndMissingPages();
    void boxesAreRawAndRotationNormalised_data();
    void boxesAreRawAndRotationNormalised();
    void renderFillsExactSizeWithCropBoxRotatedAndScaledPerAxis_data();
    void renderFillsExactSizeWithCropBoxRotatedAndScaledPerAxis();
    void renderSizeIsAlwaysExact();
    void renderOnWhiteAndRejectsEmptySizes();
    void thinLinesShadedByTheirWidth_data();
    void thinLinesShadedByTheirWidth();
    void pageOutlivesDocumentAndCallerBytes();
    void rendersFromSeveralThreads();
    void writesNothingToStandardError();
};

void TestPdfDocument::rejectsWhatIsNotAnOpenablePdf_data()
{
    QTest::addColumn<QByteArray>("data");
    // A valid document whose first half alone makes one of the rows.
    const QByteArray valid = makeBlankPdf({QSizeF(200, 300)});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("random bytes") << randomBytes(4096, 7);
    QTest::newRow("header only") << QByteArray("%PDF-1.7\n");
    QTest::newRow("header and garbage") << QByteArray("%PDF-1.4\n") + randomBytes(2000, 11);
    QTest::newRow("first half") << valid.left(valid.size() / 2);
    QTest::newRow("locked") << makeLockedPdf();
}

void TestPdfDocument::rejectsWhatIsNotAnOpenablePdf()
{
    QFETCH(QByteArray, data);
    // Both entry points must refuse the same inputs; the row fails if either one returns
    // something.
    QVERIFY(!PdfDocument::fromData(data));
    QVERIFY(!PDFGeometry::fromData(data));
}

void TestPdfDocument::damagedBytesNeverCrash()
{
    // A cut anywhere, or a run of bytes overwritten, may leave a document poppler can repair;
    // whatever opens must answer consistently.
    const QList<QByteArray> sources = {
        makePdf({QSizeF(595, 842), QSizeF(842, 595), QSizeF(300, 300)}),
        makeRawPdf({quadrantPage(QRectF(0, 0, 200, 100), 90, QRectF(20, 10, 100, 50)),
                    Page{.mediaBox = QRectF(0, 0, 50, 50), .broken = true}}),
    };
    // Counts the variants that opened, so the final check shows the damage did not simply make
    // every copy unreadable.
    int opened = 0;
    for (const QByteArray& source : sources) {
        QList<QByteArray> variants;
        // Prefixes from 1/40 to 39/40 of the file: for 4000 bytes, lengths 100, 200, up to 3900.
        for (int cut = 1; cut < 40; ++cut)
            variants.append(source.left(source.size() * cut / 40));
        // Overwrites 16 bytes at about 25 evenly spaced offsets, seeding each patch with its
        // offset so every run damages the file the same way.
        for (int at = 0; at < source.size(); at += source.size() / 25) {
            QByteArray damaged = source;
            damaged.replace(at, 16, randomBytes(16, quint32(at)));
            variants.append(damaged);
        }
        for (const QByteArray& variant : variants) {
            const auto doc = PdfDocument::fromData(variant);
            const auto geometry = PDFGeometry::fromData(variant);
            // Opening must succeed or fail alike for both readers.
            QCOMPARE(bool(doc), bool(geometry));
            if (!doc)
                continue;
            ++opened;
            QVERIFY(doc->pageCount() >= 0);
            QCOMPARE(geometry->pageCount, doc->pageCount());
            // Page sizes may fall short of the count when some pages cannot be read, but may never
            // exceed it.
            QVERIFY(geometry->pageSizes.size() <= geometry->pageCount);
            for (int i = 0; i < doc->pageCount(); ++i) {
                const auto page = doc->page(i);
                // A page that cannot be read is skipped; one that can must render at the exact
                // size or give a null image.
                if (!page)
                    continue;
                const QImage image = page->render(24, 17);
                QVERIFY(image.isNull() || image.size() == QSize(24, 17));
            }
        }
    }
    QVERIFY(opened > 0); // the damaged copies really reached page reading and rendering
}

void TestPdfDocument::pagesAndMissingPages()
{
    const QByteArray data = makeRawPdf({Page{.mediaBox = QRectF(0, 0, 100, 110)},
                                        Page{.mediaBox = QRectF(0, 0, 120, 130), .broken = true},
                                        Page{.mediaBox = QRectF(0, 0, 140, 150)}});
    const auto doc = PdfDocument::fromData(data);
    QVERIFY(doc);
    // The unreadable page still counts, so indices stay aligned with the document's own page
    // order.
    QCOMPARE(doc->pageCount(), 3);
    QList<QSizeF> found;
    for (int i = 0; i < doc->pageCount(); ++i) {
        if (const auto page = doc->page(i))
            found.append(page->mediaBox().size());
    }
    // The broken page is the one missing; the readable ones keep their order.
    QCOMPARE(found, (QList<QSizeF>{QSizeF(100, 110), QSizeF(140, 150)}));
    // Indices out of range on either side give no page.
    QVERIFY(!doc->page(-1));
    QVERIFY(!doc->page(3));

    // A document with no pages still opens.
    const auto empty = PdfDocument::fromData(makeRawPdf({}));
    QVERIFY(empty);
    QCOMPARE(empty->pageCount(), 0);
    QVERIFY(!empty->page(0));
}

void TestPdfDocument::boxesAreRawAndRotationNormalised_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QRectF>("media");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<int>("rotation");

    // Rects are x, y, width, height in the page's own space.
    const QRectF a4(0, 0, 595, 842);
    const QRectF wide(0, 0, 200, 100);
    // Fractional sizes must come back unrounded.
    QTest::newRow("fractional") << Page{.mediaBox = QRectF(0, 0, 595.28, 841.89)}
                                << QRectF(0, 0, 595.28, 841.89) << QRectF(0, 0, 595.28, 841.89)
                                << 0;
    QTest::newRow("away from origin, crop inside")
        << Page{.mediaBox = QRectF(10, 20, 300, 400), .cropBox = QRectF(50, 60, 100.5, 200.25)}
        << QRectF(10, 20, 300, 400) << QRectF(50, 60, 100.5, 200.25) << 0;
    // Rotation does not swap the box's width and height; only rotation() reports it.
    QTest::newRow("rotate 90 keeps portrait box")
        << Page{.mediaBox = a4, .rotate = 90} << a4 << a4 << 90;
    QTest::newRow("rotate 180") << Page{.mediaBox = wide, .rotate = 180} << wide << wide << 180;
    // Rotation is reduced into the range 0 to 270: -90 becomes 270 and 450 becomes 90.
    QTest::newRow("rotate -90 is 270") << Page{.mediaBox = wide, .rotate = -90} << wide << wide
                                       << 270;
    QTest::newRow("rotate 450 is 90") << Page{.mediaBox = wide, .rotate = 450} << wide << wide
                                      << 90;
}

void TestPdfDocument::boxesAreRawAndRotationNormalised()
{
    QFETCH(Page, page);
    QFETCH(QRectF, media);
    QFETCH(QRectF, crop);
    QFETCH(int, rotation);
    const auto doc = PdfDocument::fromData(makeRawPdf({page}));
    QVERIFY(doc);
    const auto p = doc->page(0);
    QVERIFY(p);
    QCOMPARE(p->mediaBox(), media);
    // Rows whose page has no crop box expect cropBox() to equal the media box.
    QCOMPARE(p->cropBox(), crop);
    QCOMPARE(p->rotation(), rotation);
}

void TestPdfDocument::renderFillsExactSizeWithCropBoxRotatedAndScaledPerAxis_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QSize>("size");
    // Colours of the quarters, then of the corner pixels: top-left, top-right,
    // bottom-left, bottom-right. Unrotated the page reads R G / B Y.
    QTest::addColumn<QString>("expected");

    const QRectF wide(0, 0, 200, 100);
    // A 200 × 100 page with R top-left, G top-right, B bottom-left and Y bottom-right.
    QTest::newRow("as drawn") << quadrantPage(wide, 0) << QSize(200, 100) << "RGBY";
    QTest::newRow("x stretched") << quadrantPage(wide, 0) << QSize(400, 50) << "RGBY";
    QTest::newRow("y stretched") << quadrantPage(wide, 0) << QSize(40, 90) << "RGBY";
    // Turning 90 degrees clockwise makes the left column (R above B) the top row, read B then R,
    // giving B R / Y G; 50 × 100 keeps the rotated 100 × 200 shape.
    QTest::newRow("rotate 90") << quadrantPage(wide, 90) << QSize(50, 100) << "BRYG";
    // Width and height scale independently, so 301 × 29 must still show the whole rotated page
    // with no margin.
    QTest::newRow("rotate 90 stretched") << quadrantPage(wide, 90) << QSize(301, 29) << "BRYG";
    QTest::newRow("rotate 180") << quadrantPage(wide, 180) << QSize(200, 100) << "YBGR";
    QTest::newRow("rotate 270") << quadrantPage(wide, 270) << QSize(100, 200) << "GYRB";
    // The crop is 200 × 100 inside a 400 × 400 media box painted black, so black at any corner
    // means the wrong box was drawn.
    QTest::newRow("crop box away from origin")
        << quadrantPage(QRectF(0, 0, 400, 400), 0, QRectF(100, 250, 200, 100)) << QSize(97, 61)
        << "RGBY";
    QTest::newRow("media and crop away from origin, rotate 90")
        << quadrantPage(QRectF(30, 40, 400, 400), 90, QRectF(150, 60, 200, 100)) << QSize(64, 90)
        << "BRYG";
}

void TestPdfDocument::renderFillsExactSizeWithCropBoxRotatedAndScaledPerAxis()
{
    QFETCH(Page, page);
    QFETCH(QSize, size);
    QFETCH(QString, expected);
    const auto doc = PdfDocument::fromData(makeRawPdf({page}));
    QVERIFY(doc);
    const QImage image = doc->page(0)->render(size.width(), size.height());
    QCOMPARE(image.size(), size);
    // colourName reads the bytes as red, green, blue, which is the order this format stores.
    QCOMPARE(image.format(), QImage::Format_RGBX8888);
    QCOMPARE(quarterColours(image), expected);
    // The corners must match the quarters: the cropped, rotated page fills the image with no
    // border.
    QCOMPARE(cornerColours(image), expected);
}

void TestPdfDocument::renderSizeIsAlwaysExact()
{
    // Fractional boxes and odd sizes are where whole-pixel rounding would show.
    QList<Page> pages;
    // Two pages per rotation, eight in all, with fractional boxes and one box away from the
    // origin.
    for (int rotate : {0, 90, 180, 270}) {
        pages.append(Page{.mediaBox = QRectF(13.1, 7.3, 595.28, 841.89), .rotate = rotate});
        pages.append(Page{.mediaBox = QRectF(0, 0, 100.5, 200.5),
                          .cropBox = QRectF(10.37, 20.11, 33.33, 77.77),
                          .rotate = rotate});
    }
    const auto doc = PdfDocument::fromData(makeRawPdf(pages));
    QVERIFY(doc);
    for (int i = 0; i < doc->pageCount(); ++i) {
        const auto page = doc->page(i);
        QVERIFY(page);
        // Sizes down to a single pixel and with odd dimensions, each tried on every page.
        for (const QSize size : {QSize(1, 1), QSize(1, 97), QSize(333, 7), QSize(96, 132),
                                 QSize(257, 181)}) {
            const QImage image = page->render(size.width(), size.height());
            QVERIFY2(image.size() == size,
                     qPrintable(QStringLiteral("page %1 at %2x%3 gave %4x%5")
                                    .arg(i).arg(size.width()).arg(size.height())
                                    .arg(image.width()).arg(image.height())));
        }
    }
}

void TestPdfDocument::renderOnWhiteAndRejectsEmptySizes()
{
    const auto doc = PdfDocument::fromData(makeBlankPdf({QSizeF(300, 200)}));
    QVERIFY(doc);
    const auto page = doc->page(0);
    // Nothing is painted on the blank page, so every pixel must read as W.
    const QImage image = page->render(30, 20);
    QCOMPARE(image.size(), QSize(30, 20));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(colourName(image, x, y), QStringLiteral("W"));
    }
    // A zero or negative dimension gives a null image.
    QVERIFY(page->render(0, 20).isNull());
    QVERIFY(page->render(30, 0).isNull());
    QVERIFY(page->render(-5, 20).isNull());
}

// Drawn small, a rule thinner than a pixel is by default a full dark pixel wide; shaded, it is
// as faint as its share of the pixel. Rules a pixel wide or more are the same either way.
void TestPdfDocument::thinLinesShadedByTheirWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("scale"); // pixels per 10 points
    QTest::addColumn<bool>("thin");
    // At scale 1 a pixel spans 10 points, so a 1-point rule covers a tenth of it; at scale 4 a
    // pixel spans 2.5 points, so 0.5 covers a fifth and 5 covers two pixels.
    QTest::newRow("a tenth of a pixel") << 1.0 << 1 << true;
    QTest::newRow("a fifth of a pixel") << 0.5 << 4 << true;
    QTest::newRow("two pixels") << 5.0 << 4 << false;
}

void TestPdfDocument::thinLinesShadedByTheirWidth()
{
    QFETCH(double, width);
    QFETCH(int, scale);
    QFETCH(bool, thin);
    // The rule's centre in the middle of a row of pixels, wherever the scale puts it.
    const double y = 200 - (10.5 * 10.0 / scale);
    const auto doc = PdfDocument::fromData(ruledPdf(width, y));
    QVERIFY(doc);
    const auto page = doc->page(0);
    QVERIFY(page);
    const QSize size(30 * scale, 20 * scale);
    const QImage full = page->render(size.width(), size.height());
    const QImage shaded = page->render(size.width(), size.height(), PdfPage::ThinLines::shaded);
    QCOMPARE(shaded.size(), size);
    QCOMPARE(shaded.format(), QImage::Format_RGBX8888);
    // By default even a tenth-of-a-pixel rule is painted nearly black.
    QVERIFY2(darkest(full) < 60, qPrintable(QString::number(darkest(full))));
    if (thin) {
        // White less the share of the pixel the rule covers, within a sixteenth.
        const int expected = int(255 * (1 - width * scale / 10.0));
        QVERIFY2(std::abs(darkest(shaded) - expected) <= 16, qPrintable(QString::number(darkest(shaded))));
    } else {
        // At two pixels wide both modes must give identical images.
        QCOMPARE(shaded, full);
    }
}

void TestPdfDocument::pageOutlivesDocumentAndCallerBytes()
{
    // Declared outside the block so it outlives both the document and the bytes.
    std::optional<PdfPage> page;
    {
        const QByteArray source = makeRawPdf({quadrantPage(QRectF(0, 0, 100, 100), 0)});
        std::vector<char> memory(source.begin(), source.end());
        // fromRawData wraps the vector's memory without copying, so the document is handed bytes
        // the caller later overwrites.
        auto doc = PdfDocument::fromData(QByteArray::fromRawData(memory.data(), memory.size()));
        QVERIFY(doc);
        page = doc->page(0);
        // The caller reuses the memory its array wrapped, then document and array go away.
        std::fill(memory.begin(), memory.end(), '\0');
    }
    QVERIFY(page);
    // The page must still render the original quadrants after the memory was zeroed and the
    // document destroyed.
    QCOMPARE(quarterColours(page->render(40, 40)), QStringLiteral("RGBY"));
}

void TestPdfDocument::rendersFromSeveralThreads()
{
    const QList<QByteArray> sources = {
        makeRawPdf({quadrantPage(QRectF(0, 0, 200, 100), 0)}),
        makeRawPdf({quadrantPage(QRectF(0, 0, 200, 100), 90)}),
        makeRawPdf({quadrantPage(QRectF(0, 0, 400, 400), 270, QRectF(100, 250, 200, 100))}),
        makePdf({QSizeF(300, 400)}),
    };
    QList<QImage> expected;
    // Reference images are rendered on this thread before any other thread starts.
    for (const QByteArray& source : sources)
        expected.append(PdfDocument::fromData(source)->page(0)->render(120, 90));

    // Each thread opens its own document; two more share one document.
    const auto shared = PdfDocument::fromData(sources.first());
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    // Eight threads over four sources: threads t and t + 4 each open the same source separately.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const qsizetype which = t % sources.size();
            const auto own = PdfDocument::fromData(sources.at(which));
            for (int round = 0; round < 10; ++round) {
                // A document that failed to open counts as a mismatch too.
                if (!own || own->page(0)->render(120, 90) != expected.at(which))
                    ++mismatches;
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        // These two render through one shared document while the other threads run.
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                if (shared->page(0)->render(120, 90) != expected.first())
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Images are compared pixel for pixel, so any difference from the single-threaded render
    // counts.
    QCOMPARE(mismatches.load(), 0);
}

void TestPdfDocument::writesNothingToStandardError()
{
    const QByteArray output = capturedStandardError([] {
        // Results are dropped; only what gets written while opening matters.
        PdfDocument::fromData(randomBytes(3000, 3));
        PdfDocument::fromData(QByteArray("%PDF-1.4\ngarbage"));
        QByteArray noXref = makeBlankPdf({QSizeF(100, 100)});
        // Replaces every occurrence of the keyword, not just the first.
        noXref.replace("xref", "xreg");
        // If the damaged file still opens, reading a page must stay silent too.
        if (const auto doc = PdfDocument::fromData(noXref))
            doc->page(0);
    });
    QCOMPARE(output, QByteArray());
}

// Supplies main, which creates the application object and runs every slot of TestPdfDocument.
QTEST_MAIN(TestPdfDocument)
#include "tst_pdfdocument.moc"
