#pragma once

#include <QByteArray>
#include <QString>

// Whole .goodnotes documents for the replacement tests.
namespace palimor::DocumentFixtures {

inline const QString backgroundPath = QStringLiteral("attachments/7C3A9E52-4D1B-4F6A-9C0E-2B8D5F1A3E47");

// A document shaped like the real ones: folder entries, the background PDF at backgroundPath,
// two pages under "notes/", a preview "thumbnail.jpg" and an index; `padding` bytes of
// incompressible data (a fixed pseudo-random sequence) make it as large as a test needs.
// False on failure.
bool write(const QString& path, const QByteArray& backgroundPdf, qsizetype padding = 0);

} // namespace palimor::DocumentFixtures
