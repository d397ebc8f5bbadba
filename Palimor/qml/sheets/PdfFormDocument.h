#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Poppler {
class Document;
class FormField;
}

namespace palimor {

// A PDF whose form fields the editor changes in place: the very document of the edit
// request, so that what is typed here is what the reinjection saves.
//
// A widget is one FormField of a page (poppler gives one object per widget); it is known by
// its id, unique in the document. Every read goes back to the document, never to a copy.
class PdfFormDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SheetsBridge for an edit request")

    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    // Goes up on every change made through this object; pages are drawn again then, since a
    // field may have widgets on several pages.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit PdfFormDocument(std::shared_ptr<Poppler::Document> document, QObject* parent = nullptr);
    ~PdfFormDocument() override;

    const std::shared_ptr<Poppler::Document>& document() const { return m_document; }

    int pageCount() const;
    int revision() const { return m_revision; }

    // The page's size in points as it is shown (its rotation applied); empty when there is none.
    Q_INVOKABLE QSizeF pageSize(int page) const;

    // The widgets of a page that can be edited in place, in the page's order. Each is a map:
    // id, name, kind ("text", "check", "radio", "choice"), x, y, width, height (fractions of the
    // page, from its top left), readOnly, fontSize (points, 0 for automatic), and by kind:
    // text, multiline, password, maxLength, alignment (Qt alignment flags); checked;
    // choices, current (indexes), editable, combo.
    Q_INVOKABLE QVariantList fields(int page) const;

    // The current state of one widget, as in fields(); an empty map when it is not there.
    Q_INVOKABLE QVariantMap field(int page, int id) const;

    // Every widget of every page in page order, each as {key, value}: key names the widget,
    // value is its string value (a text field's text, "On"/"Off" for a box or a radio button,
    // the chosen entries of a choice, empty for other widgets).
    Q_INVOKABLE QVariantList widgetValues() const;

    // Edits; false when the widget is not there, is read-only or is of another kind.
    Q_INVOKABLE bool setText(int page, int id, const QString& text);
    Q_INVOKABLE bool setChecked(int page, int id, bool checked);
    Q_INVOKABLE bool setCurrentChoice(int page, int id, int index);

    // The page drawn into an image of the given size in pixels (fields included); null when
    // the page cannot be drawn.
    QImage render(int page, const QSize& pixels) const;

signals:
    void revisionChanged();

private:
    std::unique_ptr<Poppler::FormField> findField(int page, int id) const;
    void changed();

    std::shared_ptr<Poppler::Document> m_document;
    int m_revision = 0;
};

// The string value the editor compares, for one widget.
QString widgetStringValue(const Poppler::FormField& field);

} // namespace palimor
