/*
 * Builds a fixture document as a ZIP through ArchiveFixtures: folder entries, the given background
 * PDF, two page entries, a stored thumbnail and an index, with an optional entry of pseudo-random
 * bytes appended last.
 */
#include "DocumentFixtures.h"

#include "ArchiveFixtures.h"

#include <QRandomGenerator>

namespace palimor::DocumentFixtures {

bool write(const QString& path, const QByteArray& backgroundPdf, qsizetype padding)
{
    using namespace ArchiveFixtures;
    QByteArray noise(padding, Qt::Uninitialized);
    // A fixed seed gives the same padding bytes on every run, and random bytes do not deflate, so
    // the archive grows by about `padding` bytes.
    QRandomGenerator generator(20240112);
    for (char& byte : noise)
        byte = char(generator.bounded(256));
    QList<Entry> entries{
        directory(QStringLiteral("attachments/")),
        file(backgroundPath, backgroundPdf),
        directory(QStringLiteral("notes/")),
        file(QStringLiteral("notes/0B1C2D3E-page-1"), QByteArray("page one strokes ").repeated(40)),
        file(QStringLiteral("notes/0B1C2D3E-page-2"), QByteArray("page two strokes ").repeated(40)),
        file(QStringLiteral("thumbnail.jpg"), jpeg(), false),
        file(QStringLiteral("index.notes.pb"), QByteArray("\x08\x02\x12\x04", 4) + "Cours"),
    };
    // With no padding the noise entry is left out altogether rather than written empty.
    if (padding > 0)
        entries.append(file(QStringLiteral("search/strokes.bin"), noise));
    return ArchiveFixtures::write(path, entries);
}

} // namespace palimor::DocumentFixtures
