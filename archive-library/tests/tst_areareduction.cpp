// Reducing a picture row by row by averaging areas: every reduced pixel must be the exact
// average of the area it covers, rounded to the nearest level, whether the sizes divide or not.
#include "AreaReduction.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

using namespace palimor;

class TestAreaReduction : public QObject {
    Q_OBJECT

    // Each reduced pixel worked out on its own: source pixel (x, y) covers
    // [x × rw, (x + 1) × rw) × [y × rh, (y + 1) × rh) in units where a reduced pixel is
    // fw × fh; the average is the sum of values × overlap over the reduced pixel's area.
    static QImage expected(const QImage& source, QSize reduced)
    {
        const qint64 fw = source.width(), fh = source.height();
        const qint64 rw = reduced.width(), rh = reduced.height();
        QImage out(reduced, QImage::Format_RGBX8888);
        for (int ty = 0; ty < rh; ++ty) {
            for (int tx = 0; tx < rw; ++tx) {
                quint64 sums[3] = {0, 0, 0};
                for (int y = 0; y < fh; ++y) {
                    const qint64 oy = std::max<qint64>(0, std::min((y + 1) * rh, (ty + 1) * fh) - std::max(y * rh, ty * fh));
                    if (!oy)
                        continue;
                    for (int x = 0; x < fw; ++x) {
                        const qint64 ox = std::max<qint64>(0, std::min((x + 1) * rw, (tx + 1) * fw) - std::max(x * rw, tx * fw));
                        const QRgb p = source.pixel(x, y);
                        sums[0] += quint64(qRed(p) * ox * oy);
                        sums[1] += quint64(qGreen(p) * ox * oy);
                        sums[2] += quint64(qBlue(p) * ox * oy);
                    }
                }
                const quint64 area = quint64(fw * fh);
                out.setPixel(tx, ty, qRgb(int((sums[0] + area / 2) / area), int((sums[1] + area / 2) / area),
                                          int((sums[2] + area / 2) / area)));
            }
        }
        return out;
    }

private slots:
    void averagesTheAreaEachPixelCovers_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSize>("reduced");
        QTest::addColumn<int>("step");
        QTest::newRow("whole factors, RGB") << QSize(96, 64) << QSize(12, 8) << 3;
        QTest::newRow("whole factors, RGBX") << QSize(96, 64) << QSize(24, 16) << 4;
        QTest::newRow("whole across, not down") << QSize(64, 87) << QSize(8, 11) << 3;
        QTest::newRow("neither divides") << QSize(70, 53) << QSize(23, 17) << 3;
        QTest::newRow("same size") << QSize(9, 7) << QSize(9, 7) << 4;
    }
    void averagesTheAreaEachPixelCovers()
    {
        QFETCH(QSize, full);
        QFETCH(QSize, reduced);
        QFETCH(int, step);
        QImage source(full, QImage::Format_RGBX8888);
        QRandomGenerator random(7);
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x)
                source.setPixel(x, y, random.generate() | 0xff000000u);
        }

        AreaReducer reducer(full, reduced);
        QVERIFY(reducer.valid());
        std::vector<uchar> row(size_t(full.width()) * size_t(step));
        for (int y = 0; y < full.height(); ++y) {
            QCOMPARE(reducer.result(), QImage());
            for (int x = 0; x < full.width(); ++x) {
                const QRgb p = source.pixel(x, y);
                uchar* at = row.data() + size_t(x) * size_t(step);
                at[0] = uchar(qRed(p));
                at[1] = uchar(qGreen(p));
                at[2] = uchar(qBlue(p));
                if (step == 4)
                    at[3] = 0x5a; // ignored
            }
            QVERIFY(reducer.addRow(row.data(), step));
        }
        QVERIFY(!reducer.addRow(row.data(), step));
        QCOMPARE(reducer.result(), expected(source, reduced));
    }
};

QTEST_GUILESS_MAIN(TestAreaReduction)
#include "tst_areareduction.moc"
