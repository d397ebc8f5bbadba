/*
 * Exposes a shared poppler document to QML: page queries, per-widget descriptions as variant maps,
 * and in-place edits of text, button and choice widgets. Every call fetches the page and its form
 * fields from the document again and finds the widget by id, so reads reflect earlier edits. Edits
 * go through findField, change the poppler field directly, then bump the revision so views redraw.
 * kindName decides which widgets are exposed, describe builds their maps, and widgetStringValue
 * reduces any widget to one comparable string.
 */
#include "PdfFormDocument.h"

#include "platform/PdfForms.h"

#include <poppler-form.h>
#include <poppler-qt6.h>

namespace palimor {

namespace {

// Push buttons, signatures and any other type give an empty name, which fields() uses to leave
// them out.
QString kindName(const Poppler::FormField& field)
{
    switch (field.type()) {
    case Poppler::FormField::FormText:
        return QStringLiteral("text");
    case Poppler::FormField::FormChoice:
        return QStringLiteral("choice");
    case Poppler::FormField::FormButton:
        // The cast relies on type() having reported FormButton.
        switch (static_cast<const Poppler::FormFieldButton&>(field).buttonType()) {
        case Poppler::FormFieldButton::CheckBox:
            return QStringLiteral("check");
        case Poppler::FormFieldButton::Radio:
            return QStringLiteral("radio");
        case Poppler::FormFieldButton::Push:
            break;
        }
        break;
    case Poppler::FormField::FormSignature:
        break;
    }
    return QString();
}

// Common keys come first, then the keys of the widget's type. Signature fields get only the common
// keys.
QVariantMap describe(const Poppler::FormField& field)
{
    const QRectF rect = field.rect();
    QVariantMap map{
        {QStringLiteral("id"), field.id()},
        {QStringLiteral("name"), field.fullyQualifiedName()},
        {QStringLiteral("kind"), kindName(field)},
        {QStringLiteral("x"), rect.x()},
        {QStringLiteral("y"), rect.y()},
        {QStringLiteral("width"), rect.width()},
        {QStringLiteral("height"), rect.height()},
        {QStringLiteral("readOnly"), field.isReadOnly()},
    };
    switch (field.type()) {
    case Poppler::FormField::FormText: {
        const auto& text = static_cast<const Poppler::FormFieldText&>(field);
        map.insert(QStringLiteral("text"), text.text());
        map.insert(QStringLiteral("multiline"), text.textType() == Poppler::FormFieldText::Multiline);
        map.insert(QStringLiteral("password"), text.isPassword());
        map.insert(QStringLiteral("maxLength"), text.maximumLength());
        map.insert(QStringLiteral("alignment"), int(text.textAlignment()));
        map.insert(QStringLiteral("fontSize"), text.getFontSize());
        break;
    }
    case Poppler::FormField::FormButton:
        map.insert(QStringLiteral("checked"), static_cast<const Poppler::FormFieldButton&>(field).state());
        break;
    case Poppler::FormField::FormChoice: {
        const auto& choice = static_cast<const Poppler::FormFieldChoice&>(field);
        map.insert(QStringLiteral("choices"), choice.choices());
        QVariantList current;
        for (int index : choice.currentChoices())
            current << index;
        map.insert(QStringLiteral("current"), current);
        map.insert(QStringLiteral("editable"), choice.isEditable());
        map.insert(QStringLiteral("combo"), choice.choiceType() == Poppler::FormFieldChoice::ComboBox);
        // The text key of a choice carries its joined string value, the same one widgetValues
        // reports.
        map.insert(QStringLiteral("text"), widgetStringValue(choice));
        break;
    }
    case Poppler::FormField::FormSignature:
        break;
    }
    return map;
}

} // namespace

// For a choice, non-empty edit text of an editable choice wins. Otherwise the selected entries are
// joined by newlines: choices [A, B, C] with current [0, 2] give "A\nC". Indexes outside the list
// are skipped.
QString widgetStringValue(const Poppler::FormField& field)
{
    switch (field.type()) {
    case Poppler::FormField::FormText:
        return static_cast<const Poppler::FormFieldText&>(field).text();
    case Poppler::FormField::FormButton: {
        const auto& button = static_cast<const Poppler::FormFieldButton&>(field);
        if (button.buttonType() == Poppler::FormFieldButton::Push)
            return QString();
        return button.state() ? QStringLiteral("On") : QStringLiteral("Off");
    }
    case Poppler::FormField::FormChoice: {
        const auto& choice = static_cast<const Poppler::FormFieldChoice&>(field);
        if (choice.isEditable() && !choice.editChoice().isEmpty())
            return choice.editChoice();
        const QStringList choices = choice.choices();
        QStringList chosen;
        for (int index : choice.currentChoices()) {
            if (index >= 0 && index < choices.size())
                chosen << choices.at(index);
        }
        return chosen.join(QLatin1Char('\n'));
    }
    case Poppler::FormField::FormSignature:
        break;
    }
    return QString();
}

PdfFormDocument::PdfFormDocument(std::shared_ptr<Poppler::Document> document, QObject* parent)
    : QObject(parent)
    , m_document(std::move(document))
{
    silencePoppler();
    if (m_document) {
        // Hints set once here apply to every later render().
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
        m_document->setRenderHint(Poppler::Document::TextHinting);
    }
}

PdfFormDocument::~PdfFormDocument() = default;

int PdfFormDocument::pageCount() const
{
    return m_document ? m_document->numPages() : 0;
}

QSizeF PdfFormDocument::pageSize(int page) const
{
    if (!m_document || page < 0 || page >= m_document->numPages())
        return QSizeF();
    // The page object is owned here and freed when this returns.
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    return p ? p->pageSizeF() : QSizeF();
}

QVariantList PdfFormDocument::fields(int page) const
{
    QVariantList list;
    if (!m_document || page < 0 || page >= m_document->numPages())
        return list;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return list;
    for (const std::unique_ptr<Poppler::FormField>& field : p->formFields()) {
        // Invisible widgets and unnamed kinds are skipped, so the ids listed here are a subset of
        // those in widgetValues.
        if (!field->isVisible() || kindName(*field).isEmpty())
            continue;
        list << describe(*field);
    }
    return list;
}

QVariantMap PdfFormDocument::field(int page, int id) const
{
    const std::unique_ptr<Poppler::FormField> found = findField(page, id);
    return found ? describe(*found) : QVariantMap();
}

QVariantList PdfFormDocument::widgetValues() const
{
    QVariantList list;
    if (!m_document)
        return list;
    // Unlike fields(), this filters no widget out. Invisible widgets and push buttons appear too,
    // push buttons with an empty value.
    for (int index = 0; index < m_document->numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> p = m_document->page(index);
        if (!p)
            continue;
        for (const std::unique_ptr<Poppler::FormField>& field : p->formFields()) {
            // The key is the widget id as decimal text.
            list << QVariantMap{{QStringLiteral("key"), QString::number(field->id())},
                                {QStringLiteral("value"), widgetStringValue(*field)}};
        }
    }
    return list;
}

std::unique_ptr<Poppler::FormField> PdfFormDocument::findField(int page, int id) const
{
    if (!m_document || page < 0 || page >= m_document->numPages())
        return nullptr;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return nullptr;
    // The vector is kept so the matching field can be moved out of it; the other fields are
    // destroyed on return. Each call gets a fresh object, so an edit acts on the document rather
    // than on a cached widget.
    std::vector<std::unique_ptr<Poppler::FormField>> fields = p->formFields();
    for (std::unique_ptr<Poppler::FormField>& field : fields) {
        if (field->id() == id)
            return std::move(field);
    }
    return nullptr;
}

bool PdfFormDocument::setText(int page, int id, const QString& text)
{
    const std::unique_ptr<Poppler::FormField> found = findField(page, id);
    if (!found || found->isReadOnly() || found->type() != Poppler::FormField::FormText)
        return false;
    auto& field = static_cast<Poppler::FormFieldText&>(*found);
    // Equal text counts as success without a revision change, so redraws happen only on real
    // edits.
    if (field.text() == text)
        return true;
    field.setText(text);
    // Other widgets of the same field, on any page, show the new text too.
    changed();
    return true;
}

bool PdfFormDocument::setChecked(int page, int id, bool checked)
{
    const std::unique_ptr<Poppler::FormField> found = findField(page, id);
    if (!found || found->isReadOnly() || found->type() != Poppler::FormField::FormButton)
        return false;
    auto& button = static_cast<Poppler::FormFieldButton&>(*found);
    if (button.buttonType() == Poppler::FormFieldButton::Push)
        return false;
    // Same state: success with no revision change.
    if (button.state() == checked)
        return true;
    button.setState(checked);
    // Radio buttons and boxes of one field change together, wherever they are.
    changed();
    return true;
}

bool PdfFormDocument::setCurrentChoice(int page, int id, int index)
{
    const std::unique_ptr<Poppler::FormField> found = findField(page, id);
    if (!found || found->isReadOnly() || found->type() != Poppler::FormField::FormChoice)
        return false;
    auto& choice = static_cast<Poppler::FormFieldChoice&>(*found);
    // An index outside the choice list is refused and nothing changes.
    if (index < 0 || index >= choice.choices().size())
        return false;
    // Already the only selection, with no edit text: nothing to change.
    if (choice.currentChoices() == QList<int>{index} && choice.editChoice().isEmpty())
        return true;
    // Typed text of an editable choice is cleared first, because widgetStringValue prefers
    // non-empty edit text over the selection.
    if (choice.isEditable())
        choice.setEditChoice(QString());
    choice.setCurrentChoices({index});
    changed();
    return true;
}

void PdfFormDocument::changed()
{
    // One revision step per effective edit; listeners redraw every page, since one field may have
    // widgets on several.
    ++m_revision;
    emit revisionChanged();
}

QImage PdfFormDocument::render(int page, const QSize& pixels) const
{
    // A pageless document, an empty pixel size or a page out of range gives a null image.
    if (!m_document || pixels.isEmpty() || page < 0 || page >= m_document->numPages())
        return QImage();
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return QImage();
    const QSizeF points = p->pageSizeF();
    if (points.isEmpty())
        return QImage();
    // Each axis at its own resolution, so the page fills the image exactly.
    const double xres = 72.0 * pixels.width() / points.width();
    // A 612 × 792 point page into 1224 × 1584 pixels gives 144 dpi on both axes. Into 1224 × 792
    // pixels it gives 144 and 72.
    const double yres = 72.0 * pixels.height() / points.height();
    // The rendered region starts at the image's top left and spans exactly the requested pixels.
    QImage image = p->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height());
    return image;
}

} // namespace palimor
