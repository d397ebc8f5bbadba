#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace palimor {

// The running application's icon at the item's size: the window icon when the application
// has one, otherwise the application's own drawing (the packaged icon; this Qt has no SVG
// reader, so the drawing is made here).
class AppIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AppIconItem(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
};

} // namespace palimor
