/*
 * Opens PDF bytes with poppler for form editing and writes an open document back to bytes with
 * those edits. Both paths first point poppler's error reporting at a handler that does nothing.
 * That handler is installed once per process: std::call_once makes concurrent first calls install
 * it a single time.
 */
#include "PdfForms.h"

#include <poppler-qt6.h>

#include <QBuffer>

#include <mutex>

namespace palimor {

void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
}

std::shared_ptr<Poppler::Document> openPdfDocument(const QByteArray& data)
{
    if (data.isEmpty())
        return nullptr;
    silencePoppler();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
    // A password-locked document is refused here, so callers never hold a document whose pages
    // cannot be read.
    if (!document || document->isLocked())
        return nullptr;
    return std::shared_ptr<Poppler::Document>(std::move(document));
}

std::optional<QByteArray> pdfDataRepresentation(const Poppler::Document& document)
{
    silencePoppler();
    const std::unique_ptr<Poppler::PDFConverter> converter = document.pdfConverter();
    if (!converter)
        return std::nullopt;
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    converter->setOutputDevice(&buffer);
    // WithChanges makes the converter write the edited field values into the output.
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    if (!converter->convert() || buffer.data().isEmpty())
        return std::nullopt;
    return buffer.data();
}

} // namespace palimor
