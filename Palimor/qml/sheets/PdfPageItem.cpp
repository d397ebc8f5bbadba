/*
 * Draws one PDF page into a Qt Quick item. Every change that can alter the picture only marks the
 * item stale and asks for a polish: the document, its revision, the page, the size, the pixel
 * ratio or the window. updatePolish then renders the page once at device pixels, and paint scales
 * that image into the item.
 */
#include "PdfPageItem.h"

#include "PdfFormDocument.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace palimor {

PdfPageItem::PdfPageItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setFillColor(Qt::white);
}

void PdfPageItem::setDocument(PdfFormDocument* document)
{
    if (m_document == document)
        return;
    // The old document must stop reaching invalidate, or its edits would keep redrawing a page it
    // no longer shows.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (m_document)
        connect(m_document, &PdfFormDocument::revisionChanged, this, &PdfPageItem::invalidate);
    emit documentChanged();
    invalidate();
}

void PdfPageItem::setPageIndex(int index)
{
    if (m_pageIndex == index)
        return;
    m_pageIndex = index;
    emit pageIndexChanged();
    invalidate();
}

void PdfPageItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the same picture, so only a change of size draws again.
    if (newGeometry.size() != oldGeometry.size())
        invalidate();
}

void PdfPageItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        invalidate();
}

void PdfPageItem::invalidate()
{
    m_stale = true;
    // Drawn on the GUI thread before the next frame, so several changes cost one drawing
    // and the document is never read while the editor changes it.
    polish();
}

void PdfPageItem::updatePolish()
{
    // Several invalidations before one frame queue polishes, but only the first finds the flag set
    // and draws.
    if (!m_stale)
        return;
    m_stale = false;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so the image covers the item: a width of 100.3 at ratio 2 gives ceil(200.6) = 201
    // pixels.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    // Without a document the image is null, and paint leaves only the white fill.
    m_image = m_document ? m_document->render(m_pageIndex, pixels) : QImage();
    ++m_renderCount;
    emit renderCountChanged();
    update();
}

void PdfPageItem::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The device-pixel image is drawn into the item's logical rectangle, so 201 pixels cover 100.3
    // units.
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}

} // namespace palimor
