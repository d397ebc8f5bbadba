#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace palimor {

// The drifting colour field behind every window: nine colours on a 3×3 grid
// whose inner points move with the wall clock. The field is rendered into a
// small image (the colours change slowly across the window, so a few dozen
// pixels per side are enough) and the scene graph stretches it smoothly.
class AnimatedMesh : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // Appearance: the dark colour list when true, the light one otherwise.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // Whether the window is active; an inactive window shows the still layout of time 0.
    Q_PROPERTY(bool activite READ activite WRITE setActivite NOTIFY activiteChanged)
    // Corner radius in points: the field is cut to a rounded rectangle, the corners left clear.
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // Number of frames drawn since creation; lets callers verify the frame budget.
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    // Animation time of the frame on screen.
    Q_PROPERTY(double frameTime READ frameTime NOTIFY frameCountChanged)

public:
    static constexpr int frameIntervalMs = 50;
    static constexpr int imageSide = 64;

    explicit AnimatedMesh(QQuickItem* parent = nullptr);
    ~AnimatedMesh() override;

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool activite() const { return m_activite; }
    void setActivite(bool activite);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    int frameCount() const { return m_frameCount; }
    double frameTime() const { return m_frameTime; }

    // The nine grid points at animation time t, row by row from the top left,
    // in the unit square (y downwards), as single-precision values.
    static std::array<QPointF, 9> pointsAt(double t);
    Q_INVOKABLE QVariantList meshPoints(double t) const;

    // Animation time of a moment: seconds since 2001-01-01T00:00:00Z, times 0.1.
    static double timeAt(qint64 msecsSinceEpoch);

    // The field at time t for one appearance, as a side × side image.
    static QImage render(double t, bool dark, int side = imageSide);

    // The field stretched smoothly over `size` pixels, its corners cut round at `radius`
    // pixels (antialiased, clear outside), premultiplied.
    static QImage rounded(const QImage& field, QSize size, double radius);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    friend class MeshClock;

    void drawFrame(double t);
    void updateRunning();

    bool m_dark = false;
    bool m_activite = true;
    double m_radius = 0.0;
    bool m_running = false;
    int m_frameCount = 0;
    double m_frameTime = 0.0;
    QImage m_image;
    bool m_imageChanged = false;

signals:
    void darkChanged();
    void activiteChanged();
    void radiusChanged();
    void frameCountChanged();
};

// Counts the time on the backdrop's frames: what else moves at rest (a pulsing halo) moves on
// the frames the backdrop draws anyway, never on frames of its own. It ticks without any
// backdrop too, at the same rate.
class BackdropTicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // Seconds since it last started, as of the last frame; 0 at the start.
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)

public:
    explicit BackdropTicker(QObject* parent = nullptr);
    ~BackdropTicker() override;

    bool running() const { return m_running; }
    void setRunning(bool running);
    double elapsed() const { return m_elapsed; }

    // The ease-in-out curve of control points (0.42, 0) and (0.58, 1) at `progress` in [0, 1].
    Q_INVOKABLE static double easeInOut(double progress);

private:
    friend class MeshClock;
    void tick();

    bool m_running = false;
    double m_elapsed = 0.0;
    QElapsedTimer m_clock;

signals:
    void runningChanged();
    void elapsedChanged();
};

} // namespace palimor
