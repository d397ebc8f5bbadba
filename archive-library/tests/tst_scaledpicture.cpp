// The picture for a small thumbnail, decoded and recomposed at a fraction of the preview's
// size: it must stay what scaling image()'s full picture down would show.
#include "ApercuSupport.h"
#include "ArchiveFixtures.h"
#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/ReplacementService.h"

#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace palimor;
using PdfFixtures::Fill;

namespace {

// Previews of 768 × 1024 pixels of pages of 300 × 400 points.
constexpr int W = 768;
constexpr int H = 1024;
const QString kFond = QStringLiteral("attachments/52D1C0FE-FOND");

// A form: thin rules (thinner than a pixel once reduced), boxes, a coloured band; the
// variant moves all of it.
QByteArray formPdf(int variant)
{
    PdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 300, 400);
    const double shift = 7.0 * variant;
    page.fills.append(Fill{QRectF(10, 370 - shift, 280, 20), variant ? QColor(160, 30, 40) : QColor(20, 40, 120)});
    for (int row = 0; row < 14; ++row) {
        const double y = 340 - shift - row * 24;
        page.fills.append(Fill{QRectF(20, y, 260, 0.6), Qt::black});
        if (row % 3 == variant)
            page.fills.append(Fill{QRectF(20 + 40 * variant, y - 18, 90, 14), QColor(200, 200, 200)});
    }
    PdfFixtures::Page second = page;
    second.fills = {};
    return PdfFixtures::makeRawPdf({page, second});
}

// The page with handwriting over it, as GoodNotes stores its preview.
QByteArray previewOf(const QByteArray& pdf)
{
    QImage image = ApercuFinder::renderFirstPage(pdf, W, H).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(10, 30, 160), 4));
    for (int i = 0; i < 40; ++i)
        painter.drawLine(QPointF(30 + 17 * i, 40 + 23 * i), QPointF(90 + 13 * i, 60 + 23 * i));
    painter.setPen(QPen(QColor(0, 0, 0), 3));
    painter.drawEllipse(QRectF(200, 300, 300, 200));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

struct Difference {
    double mean = 0;      // over all colour channels
    double farShare = 0;  // pixels with a channel more than 48 levels off
};

Difference difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBX8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBX8888);
    qint64 sum = 0;
    qint64 far = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width(); ++i) {
            int largest = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(p[4 * i + c]) - int(q[4 * i + c]));
                sum += d;
                largest = std::max(largest, d);
            }
            far += largest > 48;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {double(sum) / (pixels * 3), double(far) / pixels};
}

} // namespace

class TestScaledPicture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_replaced;   // background A replaced by B: recomposed
    QString m_untouched;  // never replaced: the stored preview

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        const QByteArray before = formPdf(0);
        const QByteArray preview = previewOf(before);
        using namespace ArchiveFixtures;
        const QList<Entry> entries{directory(QStringLiteral("attachments/")), file(kFond, before),
                                   file(QStringLiteral("notes/page-1"), "strokes"),
                                   file(QStringLiteral("thumbnail.jpg"), preview, false)};
        m_replaced = m_dir.filePath(QStringLiteral("Replaced.goodnotes"));
        m_untouched = m_dir.filePath(QStringLiteral("Untouched.goodnotes"));
        QVERIFY(write(m_replaced, entries));
        QVERIFY(write(m_untouched, entries));
        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_replaced, kFond, formPdf(1), 2);
        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
    }

    void scaledLikeTheFullPicture_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QSizeF>("bounds");
        QTest::addColumn<int>("divisor");
        QTest::newRow("recomposed, an eighth") << true << QSizeF(128, 128) << 8;
        QTest::newRow("recomposed, not quite an eighth") << true << QSizeF(129, 129) << 4;
        QTest::newRow("recomposed, wide bounds") << true << QSizeF(1000, 300) << 2;
        QTest::newRow("recomposed, full size") << true << QSizeF(768, 1024) << 1;
        QTest::newRow("recomposed, enlarged") << true << QSizeF(2000, 2000) << 1;
        QTest::newRow("stored preview, an eighth") << false << QSizeF(96, 128) << 8;
        QTest::newRow("stored preview, a quarter") << false << QSizeF(256, 256) << 4;
    }
    void scaledLikeTheFullPicture()
    {
        QFETCH(bool, replaced);
        QFETCH(QSizeF, bounds);
        QFETCH(int, divisor);
        const QString document = replaced ? m_replaced : m_untouched;
        if (replaced && !ApercuFinder::estRecompose(document)) {
            QVERIFY(!ApercuSupport::filesystemHasUserAttributes(m_dir.path()));
            QSKIP("the test folder's filesystem has no user extended attributes");
        }

        const QImage full = ApercuFinder::image(document);
        QCOMPARE(full.size(), QSize(W, H));
        const ApercuFinder::ScaledPicture scaled = ApercuFinder::scaledImage(document, bounds);
        QCOMPARE(scaled.fullSize, full.size());
        QCOMPARE(scaled.image.size(), QSize(W / divisor, H / divisor));
        if (divisor == 1) {
            QCOMPARE(scaled.image, full);
            return;
        }
        const Difference d =
            difference(scaled.image, full.scaled(scaled.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const QByteArray measured = QByteArray::number(d.mean) + " mean, " + QByteArray::number(d.farShare * 100) + " % far";
        // Measured here: at most 0.6 levels on average and 0.15 % of the pixels.
        QVERIFY2(d.mean < 1.0 && d.farShare < 0.004, measured.constData());
        if (replaced) {
            // And it is the recomposition, not the stored preview: that one is far off.
            const QImage stored = ApercuFinder::scaledImage(m_untouched, bounds).image;
            QVERIFY(difference(scaled.image, stored).mean > 4 * d.mean + 2);
        }
    }

    void noPicture()
    {
        QCOMPARE(ApercuFinder::scaledImage(m_dir.filePath(QStringLiteral("absent.goodnotes")), QSizeF(128, 128)).image,
                 QImage());
        QCOMPARE(ApercuFinder::scaledImage(m_dir.filePath(QStringLiteral("absent.goodnotes")), QSizeF(128, 128)).fullSize,
                 QSize());
    }
};

QTEST_MAIN(TestScaledPicture)
#include "tst_scaledpicture.moc"
