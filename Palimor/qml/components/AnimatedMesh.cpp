#include "AnimatedMesh.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace palimor {

namespace {

struct Rgb
{
    double r, g, b;
};

constexpr Rgb darkMeshColors[9] = {
    {0.06, 0.07, 0.14}, {0.10, 0.11, 0.24}, {0.08, 0.08, 0.18},
    {0.09, 0.13, 0.26}, {0.13, 0.12, 0.30}, {0.11, 0.09, 0.24},
    {0.07, 0.08, 0.17}, {0.10, 0.12, 0.25}, {0.06, 0.07, 0.15},
};

constexpr Rgb lightMeshColors[9] = {
    {0.99, 0.99, 1.00}, {0.91, 0.93, 1.00}, {0.96, 0.94, 1.00},
    {0.89, 0.94, 1.00}, {0.94, 0.95, 1.00}, {0.93, 0.90, 1.00},
    {0.97, 0.96, 1.00}, {0.90, 0.95, 1.00}, {0.98, 0.97, 1.00},
};

// 2001-01-01T00:00:00Z in Unix seconds: the clock the drift is measured from.
constexpr double referenceEpochSeconds = 978307200.0;

// Weights of the three nodes of one grid axis at grid coordinate g in [0, 2]:
// a cubic Hermite spline with Catmull-Rom tangents, one-sided at both ends,
// so that values pass through the nodes and the field stays smooth across them.
std::array<double, 3> nodeWeights(double g)
{
    g = std::clamp(g, 0.0, 2.0);
    const bool second = g > 1.0;
    const double u = second ? g - 1.0 : g;
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1;
    const double h10 = u3 - 2 * u2 + u;
    const double h01 = -2 * u3 + 3 * u2;
    const double h11 = u3 - u2;
    if (!second)
        return {h00 - h10 - h11 / 2, h10 + h01, h11 / 2};
    return {-h10 / 2, h00 - h11, h10 / 2 + h01 + h11};
}

struct Patch
{
    std::array<QPointF, 9> points;

    // Position of the mesh at parameters (s, t) in the unit square.
    QPointF at(double s, double t) const
    {
        const auto ws = nodeWeights(2 * s);
        const auto wt = nodeWeights(2 * t);
        double x = 0, y = 0;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const double w = ws[col] * wt[row];
                x += w * points[row * 3 + col].x();
                y += w * points[row * 3 + col].y();
            }
        return {x, y};
    }

    // Parameters whose position is p. The grid only drifts by a fraction of
    // a cell, so Newton's method from p itself converges in a few steps.
    std::pair<double, double> parametersOf(const QPointF& p) const
    {
        double s = p.x(), t = p.y();
        constexpr double h = 1e-5;
        for (int i = 0; i < 8; ++i) {
            const QPointF f = at(s, t) - p;
            if (std::abs(f.x()) < 1e-7 && std::abs(f.y()) < 1e-7)
                break;
            const QPointF ds = (at(s + h, t) - at(s - h, t)) / (2 * h);
            const QPointF dt = (at(s, t + h) - at(s, t - h)) / (2 * h);
            const double det = ds.x() * dt.y() - dt.x() * ds.y();
            if (std::abs(det) < 1e-12)
                break;
            s -= (f.x() * dt.y() - dt.x() * f.y()) / det;
            t -= (ds.x() * f.y() - f.x() * ds.y()) / det;
            s = std::clamp(s, 0.0, 1.0);
            t = std::clamp(t, 0.0, 1.0);
        }
        return {s, t};
    }
};

int channel(double v)
{
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// How much of each pixel of a corner lies inside an arc of `radius` pixels, in 256ths, for the
// top left corner's `reach` × `reach` pixels row by row; the other corners are its mirror images.
// Each pixel's share comes from the distance of its centre to the arc's centre.
std::vector<int> cornerCoverage(double radius, int reach)
{
    std::vector<int> levels(std::size_t(reach) * std::size_t(reach), 256);
    for (int cy = 0; cy < reach; ++cy) {
        for (int cx = 0; cx < reach; ++cx) {
            const double dx = radius - (cx + 0.5);
            const double dy = radius - (cy + 0.5);
            if (dx <= 0 || dy <= 0)
                continue;
            const double coverage = std::clamp(radius - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
            if (coverage < 1.0)
                levels[std::size_t(cy) * std::size_t(reach) + std::size_t(cx)] = int(std::lround(coverage * 256));
        }
    }
    return levels;
}

QRgb faded(QRgb c, int level)
{
    return qRgba(qRed(c) * level >> 8, qGreen(c) * level >> 8, qBlue(c) * level >> 8, qAlpha(c) * level >> 8);
}

// The radius as drawn for a field of `size` pixels, and how many pixels from each edge its
// corners reach: never past the middle, where every pixel lies inside the arc anyway.
std::pair<double, int> cornerReach(QSize size, double radius)
{
    const double r = std::clamp(radius, 0.0, std::min(size.width(), size.height()) / 2.0);
    const int reach = std::min({int(std::ceil(r)), size.width() / 2, size.height() / 2});
    return {r, reach};
}

// Owns the textures of the current frame; the image nodes only show them. Square, one node
// stretches the small field. Rounded, the field is drawn at the size it is shown at, which the
// node remembers: three opaque pieces (a band across the middle and the two between the
// corners) share the field as it is, the four corners come from one small picture holding them
// with their arcs cut. Opaque, the pieces hide whatever lies under them, which the software
// renderer then leaves undrawn.
class MeshNode : public QSGNode
{
public:
    QSGImageNode* image = nullptr;
    std::unique_ptr<QSGTexture> texture;
    std::array<QSGImageNode*, 3> middle{};
    std::array<QSGImageNode*, 4> corners{};
    std::unique_ptr<QSGTexture> cornerTexture;
    QSize pixelSize;
    double pixelRadius = 0.0;
    // Coverage of the top left corner's pixels in 256ths, row by row, for pixelRadius.
    std::vector<int> cornerCoverage;
};

// The field of one moment for one appearance: every backdrop drawing the same frame (a window
// and the sheet in front of it) shares the one computed.
const QImage& fieldAt(double t, bool dark)
{
    struct Frame {
        double t = 0.0;
        QImage image;
    };
    static Frame frames[2];
    Frame& frame = frames[dark ? 1 : 0];
    if (frame.image.isNull() || frame.t != t) {
        frame.image = AnimatedMesh::render(t, dark);
        frame.t = t;
    }
    return frame.image;
}

} // namespace

AnimatedMesh::AnimatedMesh(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void AnimatedMesh::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    // The colour list switches at once, without waiting for the next tick.
    if (window())
        drawFrame(m_running ? timeAt(QDateTime::currentMSecsSinceEpoch()) : 0.0);
}

void AnimatedMesh::setRadius(double radius)
{
    radius = std::max(0.0, radius);
    if (m_radius == radius)
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void AnimatedMesh::setActivite(bool activite)
{
    if (m_activite == activite)
        return;
    m_activite = activite;
    emit activiteChanged();
    updateRunning();
}

std::array<QPointF, 9> AnimatedMesh::pointsAt(double t)
{
    // Computed in double precision, kept in single precision like the grid it feeds.
    auto f = [](double v) { return double(float(v)); };
    return {
        QPointF(0, 0),
        QPointF(f(0.5 + 0.10 * std::sin(t)), 0),
        QPointF(1, 0),
        QPointF(0, f(0.5 + 0.10 * std::cos(0.83 * t + 1.4))),
        QPointF(f(0.5 + 0.14 * std::sin(t + 2.6)), f(0.5 + 0.12 * std::cos(0.83 * t + 2.6))),
        QPointF(1, f(0.5 + 0.10 * std::cos(0.83 * t + 3.9))),
        QPointF(0, 1),
        QPointF(f(0.5 + 0.10 * std::sin(t + 5.2)), 1),
        QPointF(1, 1),
    };
}

QVariantList AnimatedMesh::meshPoints(double t) const
{
    QVariantList list;
    for (const QPointF& p : pointsAt(t))
        list.append(p);
    return list;
}

double AnimatedMesh::timeAt(qint64 msecsSinceEpoch)
{
    return (double(msecsSinceEpoch) / 1000.0 - referenceEpochSeconds) * 0.1;
}

QImage AnimatedMesh::render(double t, bool dark, int side)
{
    const Rgb* colors = dark ? darkMeshColors : lightMeshColors;
    const Patch patch{pointsAt(t)};
    QImage image(side, side, QImage::Format_RGB32);
    for (int py = 0; py < side; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        for (int px = 0; px < side; ++px) {
            const QPointF p((px + 0.5) / side, (py + 0.5) / side);
            const auto [s, tt] = patch.parametersOf(p);
            const auto ws = nodeWeights(2 * s);
            const auto wt = nodeWeights(2 * tt);
            double r = 0, g = 0, b = 0;
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) {
                    const double w = ws[col] * wt[row];
                    const Rgb& c = colors[row * 3 + col];
                    r += w * c.r;
                    g += w * c.g;
                    b += w * c.b;
                }
            line[px] = qRgb(channel(r), channel(g), channel(b));
        }
    }
    return image;
}

QImage AnimatedMesh::rounded(const QImage& field, QSize size, double radius)
{
    if (size.isEmpty() || field.isNull())
        return QImage();
    QImage image = field.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto [r, reach] = cornerReach(size, radius);
    const std::vector<int> levels = cornerCoverage(r, reach);
    const int w = size.width();
    const int h = size.height();
    for (int cy = 0; cy < reach; ++cy) {
        for (int cx = 0; cx < reach; ++cx) {
            const int level = levels[std::size_t(cy) * std::size_t(reach) + std::size_t(cx)];
            if (level >= 256)
                continue;
            for (const auto& [x, y] : {std::pair{cx, cy}, std::pair{w - 1 - cx, cy}, std::pair{cx, h - 1 - cy},
                                       std::pair{w - 1 - cx, h - 1 - cy}}) {
                auto* pixel = reinterpret_cast<QRgb*>(image.scanLine(y)) + x;
                *pixel = faded(*pixel, level);
            }
        }
    }
    return image;
}

// One clock for every backdrop of the process: a window and the sheet in front of it move
// together, on the same frames, so two backdrops never draw more often than one.
class MeshClock : public QObject
{
public:
    static MeshClock* shared()
    {
        static QPointer<MeshClock> clock;
        if (!clock)
            clock = new MeshClock(QCoreApplication::instance());
        return clock;
    }

    void add(AnimatedMesh* mesh)
    {
        if (!m_meshes.contains(mesh))
            m_meshes.append(mesh);
        if (!m_timer.isActive())
            schedule();
    }

    void remove(AnimatedMesh* mesh)
    {
        m_meshes.removeAll(mesh);
        stopWhenIdle();
    }

    void add(BackdropTicker* ticker)
    {
        if (!m_tickers.contains(ticker))
            m_tickers.append(ticker);
        if (!m_timer.isActive())
            schedule();
    }

    void remove(BackdropTicker* ticker)
    {
        m_tickers.removeAll(ticker);
        stopWhenIdle();
    }

private:
    explicit MeshClock(QObject* parent)
        : QObject(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &MeshClock::tick);
    }

    void stopWhenIdle()
    {
        if (m_meshes.isEmpty() && m_tickers.isEmpty())
            m_timer.stop();
    }

    qint64 nanosecondsToNextFrame() const
    {
        if (!m_sinceLastFrame.isValid())
            return 0;
        return qint64(AnimatedMesh::frameIntervalMs) * 1000000 - m_sinceLastFrame.nsecsElapsed();
    }

    void schedule()
    {
        const qint64 remaining = nanosecondsToNextFrame();
        m_timer.start(int(std::max<qint64>(1, (remaining + 999999) / 1000000)));
    }

    void tick()
    {
        if (m_meshes.isEmpty() && m_tickers.isEmpty())
            return;
        // Timers have millisecond grain: never start a frame sooner than one interval after
        // the previous one.
        if (nanosecondsToNextFrame() > 0) {
            schedule();
            return;
        }
        m_sinceLastFrame.start();
        const double t = AnimatedMesh::timeAt(QDateTime::currentMSecsSinceEpoch());
        for (AnimatedMesh* mesh : QList<AnimatedMesh*>(m_meshes))
            mesh->drawFrame(t);
        for (BackdropTicker* ticker : QList<BackdropTicker*>(m_tickers))
            ticker->tick();
        schedule();
    }

    QList<AnimatedMesh*> m_meshes;
    QList<BackdropTicker*> m_tickers;
    QTimer m_timer;
    QElapsedTimer m_sinceLastFrame;
};

void AnimatedMesh::drawFrame(double t)
{
    m_image = fieldAt(t, m_dark);
    m_frameTime = t;
    m_imageChanged = true;
    ++m_frameCount;
    update();
    emit frameCountChanged();
}

void AnimatedMesh::updateRunning()
{
    const bool shown = window() && isVisible();
    if (shown && m_activite) {
        if (!m_running) {
            m_running = true;
            drawFrame(timeAt(QDateTime::currentMSecsSinceEpoch()));
            MeshClock::shared()->add(this);
        }
        return;
    }
    const bool wasRunning = m_running;
    m_running = false;
    MeshClock::shared()->remove(this);
    // An inactive window shows the layout of time 0, not the last moving frame.
    if (shown && (wasRunning || m_image.isNull() || m_frameTime != 0.0))
        drawFrame(0.0);
}

AnimatedMesh::~AnimatedMesh()
{
    if (m_running)
        MeshClock::shared()->remove(this);
}

void AnimatedMesh::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        updateRunning();
}

QSGNode* AnimatedMesh::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<MeshNode*>(oldNode);
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    const bool round = m_radius > 0;
    // Square and rounded fields are drawn by different nodes: a change between them starts afresh.
    if (node && (node->image != nullptr) == round) {
        delete node;
        node = nullptr;
    }
    auto makeImageNode = [this](MeshNode* parent) {
        QSGImageNode* image = window()->createImageNode();
        image->setFiltering(QSGTexture::Linear);
        image->setOwnsTexture(false);
        parent->appendChildNode(image);
        return image;
    };
    if (!node) {
        node = new MeshNode;
        if (round) {
            for (QSGImageNode*& piece : node->middle)
                piece = makeImageNode(node);
            for (QSGImageNode*& corner : node->corners)
                corner = makeImageNode(node);
        } else {
            node->image = makeImageNode(node);
        }
        m_imageChanged = true;
    }
    if (!round) {
        if (m_imageChanged) {
            std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(m_image));
            node->image->setTexture(texture.get());
            node->texture = std::move(texture);
            m_imageChanged = false;
        }
        node->image->setRect(boundingRect());
        return node;
    }

    // Rounded, the field is drawn at the size it is shown at, in device pixels, so that its
    // corners stay sharp.
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const QSize pixelSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    const double pixelRadius = m_radius * ratio;
    const auto [r, reach] = cornerReach(pixelSize, pixelRadius);
    if (pixelSize != node->pixelSize || pixelRadius != node->pixelRadius) {
        node->cornerCoverage = cornerCoverage(r, reach);
        node->pixelSize = pixelSize;
        node->pixelRadius = pixelRadius;
        m_imageChanged = true;
    }
    const int pw = pixelSize.width();
    const int ph = pixelSize.height();
    // The pieces stretch the small field as the square backdrop does; only the corners, a few
    // pixels each, are sampled here, the same way, so that nothing of the size of the sheet is
    // built again with every frame.
    const double fx = double(m_image.width()) / pw;
    const double fy = double(m_image.height()) / ph;
    if (m_imageChanged) {
        const QImage field = m_image.convertToFormat(QImage::Format_RGB32);
        auto sample = [&field](double u, double v) {
            u = std::clamp(u, 0.0, field.width() - 1.0);
            v = std::clamp(v, 0.0, field.height() - 1.0);
            const int x0 = int(u);
            const int y0 = int(v);
            const int x1 = std::min(x0 + 1, field.width() - 1);
            const int y1 = std::min(y0 + 1, field.height() - 1);
            const double ax = u - x0;
            const double ay = v - y0;
            const auto* top = reinterpret_cast<const QRgb*>(field.constScanLine(y0));
            const auto* bottom = reinterpret_cast<const QRgb*>(field.constScanLine(y1));
            auto mix = [&](int (*part)(QRgb)) {
                const double upper = part(top[x0]) * (1 - ax) + part(top[x1]) * ax;
                const double lower = part(bottom[x0]) * (1 - ax) + part(bottom[x1]) * ax;
                return int(std::lround(upper * (1 - ay) + lower * ay));
            };
            return qRgb(mix(qRed), mix(qGreen), mix(qBlue));
        };
        // The four corners side by side, two by two, each keeping its share of the arc.
        QImage corners(std::max(1, 2 * reach), std::max(1, 2 * reach), QImage::Format_ARGB32_Premultiplied);
        corners.fill(Qt::transparent);
        for (int cy = 0; cy < reach; ++cy) {
            for (int cx = 0; cx < reach; ++cx) {
                const int level = node->cornerCoverage[std::size_t(cy) * std::size_t(reach) + std::size_t(cx)];
                for (const auto& [px, py, x, y] :
                     {std::array{cx, cy, cx, cy}, std::array{pw - 1 - cx, cy, 2 * reach - 1 - cx, cy},
                      std::array{cx, ph - 1 - cy, cx, 2 * reach - 1 - cy},
                      std::array{pw - 1 - cx, ph - 1 - cy, 2 * reach - 1 - cx, 2 * reach - 1 - cy}}) {
                    const QRgb c = sample((px + 0.5) * fx - 0.5, (py + 0.5) * fy - 0.5);
                    reinterpret_cast<QRgb*>(corners.scanLine(y))[x] = faded(c, level);
                }
            }
        }
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(field));
        std::unique_ptr<QSGTexture> cornerTexture(window()->createTextureFromImage(corners));
        for (QSGImageNode* piece : node->middle)
            piece->setTexture(texture.get());
        for (QSGImageNode* corner : node->corners)
            corner->setTexture(cornerTexture.get());
        node->texture = std::move(texture);
        node->cornerTexture = std::move(cornerTexture);
        m_imageChanged = false;
    }
    // Item points per device pixel of the field, so that pieces and corners meet exactly.
    const double sx = width() / pw;
    const double sy = height() / ph;
    auto place = [&](QSGImageNode* image, int x, int y, int w, int h) {
        image->setSourceRect(QRectF(x * fx, y * fy, std::max(0, w) * fx, std::max(0, h) * fy));
        image->setRect(QRectF(x * sx, y * sy, std::max(0, w) * sx, std::max(0, h) * sy));
    };
    place(node->middle[0], 0, reach, pw, ph - 2 * reach);
    place(node->middle[1], reach, 0, pw - 2 * reach, reach);
    place(node->middle[2], reach, ph - reach, pw - 2 * reach, reach);
    const std::array<QPoint, 4> at{QPoint(0, 0), QPoint(pw - reach, 0), QPoint(0, ph - reach),
                                   QPoint(pw - reach, ph - reach)};
    for (int i = 0; i < 4; ++i) {
        node->corners[std::size_t(i)]->setSourceRect(QRectF((i % 2) * reach, (i / 2) * reach, reach, reach));
        node->corners[std::size_t(i)]->setRect(QRectF(at[std::size_t(i)].x() * sx, at[std::size_t(i)].y() * sy,
                                                      reach * sx, reach * sy));
    }
    return node;
}

BackdropTicker::BackdropTicker(QObject* parent)
    : QObject(parent)
{
}

BackdropTicker::~BackdropTicker()
{
    if (m_running)
        MeshClock::shared()->remove(this);
}

void BackdropTicker::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    if (running) {
        m_clock.start();
        MeshClock::shared()->add(this);
    } else {
        MeshClock::shared()->remove(this);
    }
    if (m_elapsed != 0.0) {
        m_elapsed = 0.0;
        emit elapsedChanged();
    }
    emit runningChanged();
}

void BackdropTicker::tick()
{
    m_elapsed = double(m_clock.nsecsElapsed()) / 1e9;
    emit elapsedChanged();
}

double BackdropTicker::easeInOut(double progress)
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

} // namespace palimor
