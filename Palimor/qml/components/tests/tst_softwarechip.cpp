// The coloured square of the icon chip carries the header's meaning (a white symbol on it):
// it must be drawn by Qt Quick's software renderer too, which draws no shader effects.

#include "Palette.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace palimor;

class TestSoftwareChip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    // Points of the chip in its unit square, away from the symbol in its middle, and how far
    // along the top-leading to bottom-trailing gradient each lies.
    void chipShowsItsGradient_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::newRow("top leading") << QPointF(0.22, 0.22);
        QTest::newRow("top trailing") << QPointF(0.78, 0.2);
        QTest::newRow("bottom leading") << QPointF(0.2, 0.78);
        QTest::newRow("bottom trailing") << QPointF(0.78, 0.78);
    }

    void chipShowsItsGradient()
    {
        QFETCH(QPointF, at);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Palimor.Components\n"
                          "import QtQuick\n"
                          "Window {\n"
                          "    width: 120; height: 120; color: \"white\"; visible: true\n"
                          "    IconChip { objectName: \"chip\"; x: 30; y: 30; size: 46; systemName: \"gearshape.fill\" }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window);
        QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QImage grab = window->grabWindow();
        QVERIFY(!grab.isNull());
        const double scale = grab.width() / double(window->width());
        const QPoint pixel = ((QPointF(30, 30) + at * 46) * scale).toPoint();
        const QColor seen = grab.pixelColor(pixel);

        const double t = (at.x() + at.y()) / 2;
        const QColor from = Palette::accentIndigo();
        const QColor to = Palette::accentBlue();
        const auto mix = [t](double a, double b) { return a + (b - a) * t; };
        const QColor expected = QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                                                 mix(from.blueF(), to.blueF()));
        const int off = std::max({std::abs(seen.red() - expected.red()), std::abs(seen.green() - expected.green()),
                                  std::abs(seen.blue() - expected.blue())});
        QVERIFY2(off <= 8, qPrintable(QStringLiteral("seen %1, expected %2")
                                          .arg(seen.name(), expected.name())));
    }
};

QTEST_MAIN(TestSoftwareChip)

#include "tst_softwarechip.moc"
