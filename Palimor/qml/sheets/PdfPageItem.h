#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace palimor {

class PdfFormDocument;

// One page of a PDF drawn to the item's size, sharp at the screen's pixel ratio. The page is
// drawn again when the item is resized and after every change to the document's fields.
class PdfPageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(palimor::PdfFormDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
    // How many times the page has been drawn; lets tests wait for a fresh picture.
    Q_PROPERTY(int renderCount READ renderCount NOTIFY renderCountChanged)

public:
    explicit PdfPageItem(QQuickItem* parent = nullptr);

    PdfFormDocument* document() const { return m_document; }
    void setDocument(PdfFormDocument* document);
    int pageIndex() const { return m_pageIndex; }
    void setPageIndex(int index);
    int renderCount() const { return m_renderCount; }

    void paint(QPainter* painter) override;

signals:
    void documentChanged();
    void pageIndexChanged();
    void renderCountChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;

private:
    void invalidate();

    QPointer<PdfFormDocument> m_document;
    int m_pageIndex = 0;
    int m_renderCount = 0;
    bool m_stale = true;
    QImage m_image;
};

} // namespace palimor
