#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace Poppler {
class Document;
}

namespace palimor {

// A request to edit the form fields of a document's background PDF (identified by `id`).
struct PDFEditRequest {
    // The document's id.
    QUuid id;
    QString documentURL;
    // Archive path of the background attachment.
    QString entryPath;
    // The attachment opened as a PDF. Copies of the request share it: the editor changes
    // this one object and the reinjection saves it.
    std::shared_ptr<Poppler::Document> pdfDocument;
    // Widget annotations over all pages.
    int fieldCount = 0;
};

} // namespace palimor
