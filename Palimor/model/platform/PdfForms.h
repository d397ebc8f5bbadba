#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace Poppler {
class Document;
}

namespace palimor {

// The system writes no log: poppler's own messages about damaged files go nowhere, for the
// whole process, from the first call on.
void silencePoppler();

// PDF bytes opened for reading and editing their form fields; null when they do not open as
// a PDF or are locked by a password (then nothing of them can be shown or edited).
std::shared_ptr<Poppler::Document> openPdfDocument(const QByteArray& data);

// The whole document as bytes, the changes made to its form fields included; nothing when it
// cannot be written.
std::optional<QByteArray> pdfDataRepresentation(const Poppler::Document& document);

} // namespace palimor
