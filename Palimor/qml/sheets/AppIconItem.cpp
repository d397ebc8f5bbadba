/*
 * Paints the application icon into a Qt Quick item through QPainter. paint prefers the
 * application's window icon. Only when there is none does it scale the painter so the item spans
 * 256 units and call drawIcon. drawIcon draws a gradient tile, a tilted translucent sheet behind,
 * and a front sheet with three grey lines and a stroked curve.
 */
#include "AppIconItem.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace palimor {

namespace {

// The shapes of packaging/palimor.svg, in its 256 × 256 units.
void drawIcon(QPainter* painter)
{
    painter->setPen(Qt::NoPen);

    QLinearGradient back(16, 16, 240, 240);
    back.setColorAt(0, QColor(0x5b, 0x5b, 0xd6));
    back.setColorAt(1, QColor(0x2f, 0x7c, 0xf6));
    painter->setBrush(back);
    painter->drawRoundedRect(QRectF(16, 16, 224, 224), 52, 52);

    // The old sheet, behind.
    painter->save();
    // Translate, rotate and translate back turn the old sheet 8 degrees counter-clockwise about
    // (117, 125) rather than about the origin. save and restore keep the turn off the later
    // shapes.
    painter->translate(117, 125);
    painter->rotate(-8);
    painter->translate(-117, -125);
    painter->setBrush(QColor(255, 255, 255, 89));
    painter->drawRoundedRect(QRectF(58, 50, 118, 150), 12, 12);
    painter->restore();

    // The new sheet, in front, with the kept handwriting.
    QLinearGradient sheet(0, 56, 0, 206);
    sheet.setColorAt(0, Qt::white);
    sheet.setColorAt(1, QColor(0xee, 0xf1, 0xfb));
    painter->setBrush(sheet);
    painter->drawRoundedRect(QRectF(80, 56, 118, 150), 12, 12);

    painter->setBrush(QColor(0xc9, 0xcf, 0xe6));
    painter->drawRoundedRect(QRectF(96, 78, 70, 8), 4, 4);
    painter->drawRoundedRect(QRectF(96, 96, 86, 8), 4, 4);
    painter->drawRoundedRect(QRectF(96, 114, 56, 8), 4, 4);

    QPainterPath stroke(QPointF(98, 160));
    stroke.cubicTo(112, 140, 122, 178, 136, 156);
    // "S": the first control point mirrors the previous curve's second one.
    stroke.cubicTo(150, 134, 160, 150, 178, 168);
    // Clears the brush so the curve is only stroked, not filled as a closed shape.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(0x5b, 0x5b, 0xd6), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(stroke);
}

} // namespace

AppIconItem::AppIconItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AppIconItem::paint(QPainter* painter)
{
    const QRectF bounds(0, 0, width(), height());
    const QIcon icon = QGuiApplication::windowIcon();
    // The window icon, when the application has one, always wins over the built-in drawing.
    if (!icon.isNull()) {
        icon.paint(painter, bounds.toRect());
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // Maps the 256-unit drawing onto the item. At 64 × 64 pixels the scale is 0.25, so the tile at
    // 16..240 lands at 4..60. Unequal sides stretch the drawing.
    painter->scale(width() / 256.0, height() / 256.0);
    drawIcon(painter);
}

} // namespace palimor
