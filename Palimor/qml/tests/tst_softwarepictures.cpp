// Pictures that carry meaning (a PDF's thumbnail) must be drawn by Qt Quick's software
// renderer too, which draws no shader effects: only their rounded corners may be lost there.

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

class TestSoftwarePictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void thumbnailIsDrawn()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QImage page(50, 68, QImage::Format_RGB32);
        page.fill(QColor(200, 30, 40));
        const QString file = folder.filePath(QStringLiteral("page.png"));
        QVERIFY(page.save(file));

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Palimor\n"
                          "import QtQuick\n"
                          "Window {\n"
                          "    width: 120; height: 120; color: \"white\"; visible: true\n"
                          "    property alias source: frame.source\n"
                          "    ThumbnailFrame { id: frame; x: 35; y: 26; width: 50; height: 68 }\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window);
        QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        root->setProperty("source", QUrl::fromLocalFile(file));
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage grab = window->grabWindow();
                const double scale = grab.width() / double(window->width());
                const QColor seen = grab.pixelColor((QPointF(60, 60) * scale).toPoint());
                return std::abs(seen.red() - 200) <= 8 && std::abs(seen.green() - 30) <= 8
                       && std::abs(seen.blue() - 40) <= 8;
            }(),
            5000);
    }
};

QTEST_MAIN(TestSoftwarePictures)

#include "tst_softwarepictures.moc"
