// The picture for a small thumbnail, decoded and recomposed at a fraction of the preview's
// size: it must stay close to what scaling image()'s full picture down would show, the
// handwriting in its colour and the new background where the old one was.
#include "ApercuSupport.h"
#include "ArchiveFixtures.h"
#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"
#include "palimor/ReplacementService.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace palimor;
using namespace palimor::ApercuSupport;

namespace {

// Previews of 768 × 1024 pixels of pages of 300 × 400 points.
constexpr int W = 768;
constexpr int H = 1024;
const QString kFond = QStringLiteral("attachments/52D1C0FE-FOND");

} // namespace

class TestScaledPicture : public QObject {
    Q_OBJECT

    // A copy of the replaced document (its background is the new form) whose reference keeps
    // `rendu` as the old rendering.
    bool withOldRendering(const QString& document, const QByteArray& rendu)
    {
        const std::optional<ApercuFinder::Reference> kept = ApercuFinder::validReference(m_replaced);
        if (!kept || !QFile::copy(m_replaced, document))
            return false;
        ApercuFinder::Reference reference = *kept;
        reference.rendu = rendu;
        return ApercuFinder::writeAttribute(document, *ApercuFinder::encodeReference(reference));
    }

    QTemporaryDir m_dir;
    QString m_replaced;   // background A replaced by B: recomposed
    QString m_untouched;  // never replaced: the stored preview

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        const QByteArray before = ruledFormPdf(0);
        const QByteArray preview = handwrittenPreview(before, QSize(W, H));
        using namespace ArchiveFixtures;
        const QList<Entry> entries{directory(QStringLiteral("attachments/")), file(kFond, before),
                                   file(QStringLiteral("notes/page-1"), "strokes"),
                                   file(QStringLiteral("thumbnail.jpg"), preview, false)};
        m_replaced = m_dir.filePath(QStringLiteral("Replaced.goodnotes"));
        m_untouched = m_dir.filePath(QStringLiteral("Untouched.goodnotes"));
        QVERIFY(write(m_replaced, entries));
        QVERIFY(write(m_untouched, entries));
        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_replaced, kFond, ruledFormPdf(1), 2);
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
        const PixelDifference d =
            difference(scaled.image, full.scaled(scaled.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const QByteArray measured = QByteArray::number(d.mean) + " mean, " + QByteArray::number(d.farShare * 100) + " % far";
        // The form's rules, thinner than a pixel once reduced, are drawn at the reduced size a
        // full pixel wide, where the full picture averaged down shows them fainter: measured
        // here, at most 7.4 levels on average and 8 % of the pixels (the rules').
        QVERIFY2(d.mean < 9.0 && d.farShare < 0.10, measured.constData());
        if (replaced) {
            // And it is the recomposition, not the stored preview: that one is far off.
            const QImage stored = ApercuFinder::scaledImage(m_untouched, bounds).image;
            QVERIFY(difference(scaled.image, stored).mean > 2 * d.mean + 4);
        }
    }

    // However far the picture is reduced, the handwriting keeps its colour where the background
    // under it changed, and the background around it takes the new colour.
    void strokesKeepTheirColour_data()
    {
        QTest::addColumn<QSizeF>("bounds");
        QTest::newRow("an eighth") << QSizeF(96, 128);
        QTest::newRow("a quarter") << QSizeF(192, 256);
        QTest::newRow("a half") << QSizeF(384, 512);
        QTest::newRow("full size") << QSizeF(W, H);
    }
    void strokesKeepTheirColour()
    {
        QFETCH(QSizeF, bounds);
        if (!ApercuFinder::estRecompose(m_replaced)) {
            QVERIFY(!ApercuSupport::filesystemHasUserAttributes(m_dir.path()));
            QSKIP("the test folder's filesystem has no user extended attributes");
        }
        const QImage picture = ApercuFinder::scaledImage(m_replaced, bounds).image;
        QCOMPARE(picture.size(), bounds.toSize());

        const QList<QPoint> ink = pixelsWellInside(picture, inkOnPage());
        QVERIFY(ink.size() >= 3 * 30);
        for (const QPoint& at : ink) {
            const QColor seen = picture.pixelColor(at);
            QVERIFY2(coloursNear(seen, inkColour, 24),
                     qPrintable(QStringLiteral("ink at %1,%2 is %3").arg(at.x()).arg(at.y()).arg(seen.name())));
        }
        // Where the old band was and the new one is, beside the stroke and clear of the thin
        // lines at the band's left end.
        const QRectF band = bandOnPage(0).intersected(bandOnPage(1));
        for (const QRectF& part : {QRectF(0.2, band.y(), 0.15, band.height()), QRectF(0.5, band.y(), 0.4, band.height())}) {
            const QList<QPoint> paper = pixelsWellInside(picture, part);
            QVERIFY(!paper.isEmpty());
            for (const QPoint& at : paper) {
                const QColor seen = picture.pixelColor(at);
                QVERIFY2(coloursNear(seen, bandColour(1), 24),
                         qPrintable(QStringLiteral("band at %1,%2 is %3").arg(at.x()).arg(at.y()).arg(seen.name())));
            }
        }
    }

    // References written by other PNG writers (filtered rows, a transparent or grey picture, an
    // empty data chunk left after the data) give the same reduced recomposition as this
    // system's own.
    void oldRenderingInAnyPngForm_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<bool>("ownWriter");
        QTest::addColumn<bool>("emptyChunkAfter");
        QTest::newRow("this system's writer") << QImage::Format_RGBX8888 << true << false;
        QTest::newRow("filtered rows") << QImage::Format_RGB888 << false << false;
        QTest::newRow("with transparency") << QImage::Format_ARGB32 << false << false;
        QTest::newRow("grey") << QImage::Format_Grayscale8 << false << false;
        QTest::newRow("an empty data chunk after the data") << QImage::Format_RGBX8888 << true << true;
    }
    void oldRenderingInAnyPngForm()
    {
        QFETCH(QImage::Format, format);
        QFETCH(bool, ownWriter);
        QFETCH(bool, emptyChunkAfter);
        if (!ApercuSupport::filesystemHasUserAttributes(m_dir.path()))
            QSKIP("the test folder's filesystem has no user extended attributes");
        const QString document = m_dir.filePath(QStringLiteral("Png-%1.goodnotes").arg(QTest::currentDataTag()));

        // What the replacement would have kept: the old background's rendering, in that form.
        const QImage old = ApercuFinder::renderFirstPage(ruledFormPdf(0), W, H).convertToFormat(format);
        QByteArray png;
        if (emptyChunkAfter) {
            png = pngWithAnEmptyDataChunkAfter(old);
        } else if (ownWriter) {
            png = *ApercuFinder::pngData(old);
        } else {
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QImageWriter writer(&buffer, "png");
            QVERIFY(writer.write(old));
        }
        QVERIFY(withOldRendering(document, png));
        QVERIFY(ApercuFinder::estRecompose(document));

        const QImage full = ApercuFinder::image(document);
        const QImage scaled = ApercuFinder::scaledImage(document, QSizeF(96, 128)).image;
        QCOMPARE(scaled.size(), QSize(96, 128));
        const PixelDifference d =
            difference(scaled, full.scaled(scaled.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const QByteArray measured = QByteArray::number(d.mean) + " mean, " + QByteArray::number(d.farShare * 100) + " % far";
        QVERIFY2(d.mean < 9.0 && d.farShare < 0.10, measured.constData());
        const QImage stored = ApercuFinder::scaledImage(m_untouched, QSizeF(96, 128)).image;
        QVERIFY2(difference(scaled, stored).mean > 2 * d.mean + 4, measured.constData());
    }

    // A damaged old rendering is no reference, at any size: the stored preview is shown.
    void damagedOldRendering_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("data that does not inflate") << 0;
        QTest::newRow("rows missing") << 1;
        QTest::newRow("cut short") << 2;
        QTest::newRow("a byte of its image data changed") << 3;
        QTest::newRow("a check value that is not its data's") << 4;
    }
    void damagedOldRendering()
    {
        QFETCH(int, damage);
        if (!ApercuSupport::filesystemHasUserAttributes(m_dir.path()))
            QSKIP("the test folder's filesystem has no user extended attributes");
        const QImage old = ApercuFinder::renderFirstPage(ruledFormPdf(0), W, H);
        QByteArray png;
        if (damage == 0)
            png = pngThatDoesNotInflate(old);
        else if (damage == 1)
            png = pngWithRowsMissing(old);
        else if (damage == 2)
            png = ApercuFinder::pngData(old)->chopped(40);
        else if (damage == 3)
            png = pngWithAByteChanged(old);
        else
            png = pngWithAWrongCheckValue(old);
        const QString document = m_dir.filePath(QStringLiteral("Damaged-%1.goodnotes").arg(damage));
        QVERIFY(withOldRendering(document, png));

        QVERIFY(!ApercuFinder::estRecompose(document));
        const QByteArray preview = GoodNotesArchive::data(QStringLiteral("thumbnail.jpg"), document);
        QCOMPARE(ApercuFinder::recomposeThumbnail(document, QImage::fromData(preview), preview), QImage());
        QCOMPARE(ApercuFinder::image(document), ApercuFinder::image(m_untouched));
        QCOMPARE(ApercuFinder::scaledImage(document, QSizeF(96, 128)).image,
                 ApercuFinder::scaledImage(m_untouched, QSizeF(96, 128)).image);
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
