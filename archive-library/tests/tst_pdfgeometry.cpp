/*
 * Tests PDFGeometry, which holds a page count and the list of page sizes in points. The label
 * names a standard paper format and its orientation, or falls back to rounded points. compared()
 * measures a replacement against the current geometry and decides whether to ask for confirmation.
 * fromData() reads the page count and the media boxes of a PDF. Equality between geometries is
 * exact. Each case is a data row, built either from literal sizes or from PDFs made by the
 * fixtures.
 */
#include "PdfFixtures.h"

#include "palimor/PDFGeometry.h"

#include <QTest>

using namespace palimor;
using namespace palimor::PdfFixtures;

using Sizes = QList<QSizeF>;

class TestPdfGeometry : public QObject {
    Q_OBJECT

private slots:
    void formatLabel_data();
    void formatLabel();
    void compared_data();
    void compared();
    void fromData_data();
    void fromData();
    void equalityIsExact();
};

void TestPdfGeometry::formatLabel_data()
{
    QTest::addColumn<Sizes>("sizes");
    QTest::addColumn<QString>("label");

    // Each row holds a single page, so the label comes from that one size. The last two rows are
    // added by hand, for a list of two pages and for an empty list.
    const auto row = [](const char* name, double w, double h, const QString& label) {
        QTest::newRow(name) << Sizes{QSizeF(w, h)} << label;
    };
    // A format is named when both sides lie within 6 pt of it. The orientation follows from which
    // side is longer: 595 × 842 is 0.28 and 0.11 off A4 and reads portrait, while 842 × 595 reads
    // paysage.
    row("A4 rounded", 595, 842, "A4 portrait");
    row("A4 sideways", 842, 595, "A4 paysage");
    row("A3 exact", 841.89, 1190.55, "A3 portrait");
    row("A5 sideways", 595.28, 419.53, "A5 paysage");
    row("Letter near", 612.5, 792.4, "Letter portrait");
    row("Legal sideways", 1008, 612, "Legal paysage");
    // 618 × 798 is exactly 6 pt above Letter's 612 × 792 on each side, and the next row is exactly
    // 6 pt below, so the bound is inclusive in both directions.
    row("6 pt off on both sides still matches", 618, 798, "Letter portrait");
    row("6 pt off below still matches", 606, 786, "Letter portrait");
    // 618.01 is 6.01 pt off Letter's width, just past the bound, so the size is given in points.
    row("just over 6 pt off", 618.01, 792, QStringLiteral("618 \u00d7 792 pt"));
    // 600 × 800 is 12 off Letter's width and 42 off A4's height. A size matches a format only when
    // both of its sides do.
    row("close on one side only", 600, 800, QStringLiteral("600 \u00d7 800 pt"));
    row("square", 700, 700, QStringLiteral("700 \u00d7 700 pt"));
    // The fallback rounds halves away from zero, so 100.5 gives 101 and 0.5 gives 1. Rounding half
    // to even would give 100 and 0.
    row("halves away from zero", 100.5, 200.5, QStringLiteral("101 \u00d7 201 pt"));
    row("small halves away from zero", 2.5, 0.5, QStringLiteral("3 \u00d7 1 pt"));
    row("below half rounds down", 100.49, 99.4999, QStringLiteral("100 \u00d7 99 pt"));
    row("width comes first", 800, 600, QStringLiteral("800 \u00d7 600 pt"));
    // Only the first page's size is labelled; the A4 second page has no effect.
    QTest::newRow("first page decides") << Sizes{QSizeF(600, 800), QSizeF(595, 842)}
                                        << QStringLiteral("600 \u00d7 800 pt");
    QTest::newRow("no page") << Sizes{} << QStringLiteral("\u2014");
}

void TestPdfGeometry::formatLabel()
{
    QFETCH(Sizes, sizes);
    QFETCH(QString, label);
    // The count is taken from the list itself, so these rows never pair a count with a different
    // number of sizes.
    const PDFGeometry geometry{int(sizes.size()), sizes};
    QCOMPARE(geometry.formatLabel(), label);
}

void TestPdfGeometry::compared_data()
{
    QTest::addColumn<int>("currentCount");
    QTest::addColumn<Sizes>("current");
    QTest::addColumn<int>("newCount");
    QTest::addColumn<Sizes>("replacement");
    QTest::addColumn<double>("ecart");
    QTest::addColumn<bool>("pagesMatch");
    QTest::addColumn<bool>("dimensionsMatch");
    QTest::addColumn<bool>("confirm");

    const QSizeF a4(595, 842);
    // Each row gives both geometries, the expected largest dimension gap and the three verdicts.
    // In every row, confirmation is asked exactly when the page counts or the dimensions disagree.
    QTest::newRow("identical") << 2 << Sizes{a4, a4} << 2 << Sizes{a4, a4} << 0.0 << true << true
                               << false;
    // The 2.0 pt bound is inclusive: 597 − 595 = 2.0 still matches, while a gap of 2.01 does not.
    QTest::newRow("exactly 2.0 wider matches")
        << 1 << Sizes{a4} << 1 << Sizes{QSizeF(597, 842)} << 2.0 << true << true << false;
    QTest::newRow("2.01 wider does not")
        << 1 << Sizes{a4} << 1 << Sizes{QSizeF(597.01, 842)} << 2.01 << true << false << true;
    // The gap is absolute, so a page 3 pt shorter counts the same as one 3 pt taller.
    QTest::newRow("smaller replacement counts as much")
        << 1 << Sizes{a4} << 1 << Sizes{QSizeF(595, 839)} << 3.0 << true << false << true;
    // The pairwise gaps are 1 (first width), 0.5 (second height) and 8 (third height, 850 − 842).
    // The maximum over all pages and both sides is therefore 8.
    QTest::newRow("largest of width and height over all pages")
        << 3 << Sizes{a4, a4, a4} << 3
        << Sizes{QSizeF(596, 842), QSizeF(595, 842.5), QSizeF(594.5, 850)} << 8.0 << true << false
        << true;
    // Only pages present in both lists are paired, so the two odd extra pages add no gap. The
    // dimensions match, yet the differing counts still ask for confirmation.
    QTest::newRow("3 pages against 5: only the first three compared")
        << 3 << Sizes{a4, a4, a4} << 5 << Sizes{a4, a4, a4, QSizeF(100, 100), QSizeF(2000, 10)}
        << 0.0 << false << true << true;
    // With one list empty no pair exists, so the gap stays 0, and equal counts mean no
    // confirmation.
    QTest::newRow("sizes missing on one side") << 2 << Sizes{} << 2 << Sizes{QSizeF(10, 10)} << 0.0
                                               << true << true << false;
}

void TestPdfGeometry::compared()
{
    QFETCH(int, currentCount);
    QFETCH(Sizes, current);
    QFETCH(int, newCount);
    QFETCH(Sizes, replacement);
    QFETCH(double, ecart);
    QFETCH(bool, pagesMatch);
    QFETCH(bool, dimensionsMatch);
    QFETCH(bool, confirm);

    const GeometryComparison comparison =
        PDFGeometry{currentCount, current}.compared(PDFGeometry{newCount, replacement});
    QCOMPARE(comparison.pagesActuelles, currentCount);
    QCOMPARE(comparison.pagesNouvelles, newCount);
    // The 1e-9 tolerance absorbs floating-point error, because 597.01 − 595 is not exactly 2.01.
    // The actual gap is printed when the check fails.
    QVERIFY2(qAbs(comparison.ecartDimensionMax - ecart) < 1e-9,
             qPrintable(QString::number(comparison.ecartDimensionMax)));
    QCOMPARE(comparison.pagesConcordent(), pagesMatch);
    QCOMPARE(comparison.dimensionsConcordent(), dimensionsMatch);
    QCOMPARE(comparison.demandeConfirmation(), confirm);
}

void TestPdfGeometry::fromData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<Sizes>("sizes");
    QTest::addColumn<QString>("label");

    QTest::newRow("written by Qt, one page")
        << makePdf({QSizeF(595, 842)}) << 1 << Sizes{QSizeF(595, 842)} << "A4 portrait";
    QTest::newRow("written by Qt, mixed pages")
        << makePdf({QSizeF(842, 595), QSizeF(612, 792), QSizeF(300, 200)}) << 3
        << Sizes{QSizeF(842, 595), QSizeF(612, 792), QSizeF(300, 200)} << "A4 paysage";
    QTest::newRow("fractional sizes")
        << makeBlankPdf({QSizeF(612.5, 792.4), QSizeF(100.5, 200.5)}) << 2
        << Sizes{QSizeF(612.5, 792.4), QSizeF(100.5, 200.5)} << "Letter portrait";
    // The page's rotation does not swap the stored sizes: an A4 page rotated by 90 still reads 595
    // × 842 and portrait.
    QTest::newRow("rotated page keeps its stored box")
        << makeRawPdf({Page{.mediaBox = QRectF(0, 0, 595, 842), .rotate = 90}}) << 1
        << Sizes{QSizeF(595, 842)} << "A4 portrait";
    // Only the media box's width and height count, not its origin, and a smaller crop box does not
    // replace it.
    QTest::newRow("media box away from origin, crop box ignored")
        << makeRawPdf({Page{.mediaBox = QRectF(50, 70, 842, 595),
                            .cropBox = QRectF(60, 80, 100, 100)}})
        << 1
        << Sizes{QSizeF(842, 595)} << "A4 paysage";
    // A page whose box cannot be read is left out of the sizes but still counted. The label and
    // the first size then come from the next readable page, 612 × 1008, which is Legal portrait.
    QTest::newRow("broken page skipped")
        << makeRawPdf({Page{.mediaBox = QRectF(0, 0, 595, 842), .broken = true},
                       Page{.mediaBox = QRectF(0, 0, 612, 1008)},
                       Page{.mediaBox = QRectF(0, 0, 300, 200)}})
        << 3 << Sizes{QSizeF(612, 1008), QSizeF(300, 200)} << "Legal portrait";
    // A PDF with no pages still parses: the count is 0, there is no first size, and the label is
    // the dash.
    QTest::newRow("no page") << makeRawPdf({}) << 0 << Sizes{} << QStringLiteral("\u2014");
}

void TestPdfGeometry::fromData()
{
    QFETCH(QByteArray, data);
    QFETCH(int, pageCount);
    QFETCH(Sizes, sizes);
    QFETCH(QString, label);

    const auto geometry = PDFGeometry::fromData(data);
    QVERIFY(geometry);
    QCOMPARE(geometry->pageCount, pageCount);
    // Equality is exact, so this also checks that fractional sizes such as 612.5 × 792.4 are read
    // back without rounding.
    QCOMPARE(*geometry, (PDFGeometry{pageCount, sizes}));
    QCOMPARE(geometry->formatLabel(), label);
    if (sizes.isEmpty())
        QVERIFY(!geometry->firstPageSize());
    else
        QCOMPARE(geometry->firstPageSize(), std::optional<QSizeF>(sizes.first()));
}

void TestPdfGeometry::equalityIsExact()
{
    const PDFGeometry a4{1, {QSizeF(595.28, 841.89)}};
    QVERIFY(a4 == (PDFGeometry{1, {QSizeF(595.28, 841.89)}}));
    // A difference far below a point still makes another geometry.
    QVERIFY(a4 != (PDFGeometry{1, {QSizeF(595.28 + 1e-11, 841.89)}}));
    // The page count and the number of sizes each take part in equality.
    QVERIFY(a4 != (PDFGeometry{2, {QSizeF(595.28, 841.89)}}));
    QVERIFY(a4 != (PDFGeometry{1, {QSizeF(595.28, 841.89), QSizeF(10, 10)}}));
}

QTEST_MAIN(TestPdfGeometry)
#include "tst_pdfgeometry.moc"
