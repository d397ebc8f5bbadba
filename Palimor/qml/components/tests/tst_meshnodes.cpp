// What the backdrop hands the scene graph. Rounded, it must still hide what lies under it
// everywhere but in its four corners: the software renderer only leaves undrawn what an opaque
// picture covers, and a sheet over the window relies on that.

#include "AnimatedMesh.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>

using namespace palimor;

namespace {

// Asks the backdrop for a node tree of its own, as the scene graph would.
class Probe : public AnimatedMesh
{
public:
    using AnimatedMesh::AnimatedMesh;
    std::unique_ptr<QSGNode> nodes() { return std::unique_ptr<QSGNode>(updatePaintNode(nullptr, nullptr)); }
};

} // namespace

class TestMeshNodes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void opaqueButForCorners_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("radius");
        QTest::newRow("sheet") << QSize(420, 575) << 12.0;
        QTest::newRow("odd sizes") << QSize(121, 91) << 16.5;
        QTest::newRow("radius past the middle") << QSize(40, 30) << 40.0;
        QTest::newRow("square") << QSize(200, 100) << 0.0;
    }

    void opaqueButForCorners()
    {
        QFETCH(QSize, size);
        QFETCH(double, radius);
        QQuickWindow window;
        window.resize(size);
        Probe mesh(window.contentItem());
        mesh.setSize(size);
        mesh.setActivite(false);
        mesh.setRadius(radius);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::unique_ptr<QSGNode> root = mesh.nodes();
        QVERIFY(root);

        // Area covered by pictures without transparency, and by any picture at all.
        double opaque = 0;
        double covered = 0;
        std::function<void(QSGNode*)> visit = [&](QSGNode* node) {
            if (auto* image = dynamic_cast<QSGImageNode*>(node)) {
                const double area = image->rect().width() * image->rect().height();
                covered += area;
                QVERIFY(image->texture());
                if (!image->texture()->hasAlphaChannel())
                    opaque += area;
            }
            for (QSGNode* child = node->firstChild(); child; child = child->nextSibling())
                visit(child);
        };
        visit(root.get());

        const double whole = double(size.width()) * size.height();
        const double r = std::min({radius, size.width() / 2.0, size.height() / 2.0});
        const double corners = 4 * std::ceil(r) * std::ceil(r);
        QCOMPARE(covered, whole);
        QVERIFY2(opaque >= whole - corners, qPrintable(QStringLiteral("opaque %1 of %2").arg(opaque).arg(whole)));
    }
};

QTEST_MAIN(TestMeshNodes)
#include "tst_meshnodes.moc"
