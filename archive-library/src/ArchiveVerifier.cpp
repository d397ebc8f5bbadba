#include "palimor/ArchiveVerifier.h"

#include "palimor/Digest.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/PDFGeometry.h"

#include "EntryDigests.h"
#include "platform/ZipReader.h"

#include <QFileInfo>
#include <QHash>

#include <future>

namespace palimor::ArchiveVerifier {

namespace {

[[noreturn]] void failCheck(int numero, const QString& detail)
{
    throw GoodNotesError::verificationEchouee(numero, detail);
}

void verifyWith(const QString& rebuilt, const QString& against, const QString& targetPath,
                const QByteArray& newPDFData, int expectedPageCount, const BackgroundReplacer::SourceDigests* read)
{
    using GoodNotesArchive::EntryDigest;

    // Both archives are read whole, the source on another thread meanwhile. The rebuild just
    // before read the source whole too: its digests stand in for a second reading while the
    // file is still, by the one proof of an unchanged file, the one it read. The source's failure
    // still counts only after the rebuilt archive's, as if read second.
    std::future<QList<EntryDigest>> sourcePass = std::async(std::launch::async, [against, read] {
        if (read && read->file && read->entries && FileServices::identityOf(against) == read->file)
            return *read->entries;
        return GoodNotesArchive::entryDigests(against);
    });

    // The new PDF's own digest, taken meanwhile.
    std::future<QString> newDigest =
        std::async(std::launch::async, [&newPDFData] { return Digest::sha256(newPDFData); });

    // 1
    // The rebuilt archive is opened once, for its digests and for the target read back.
    std::shared_ptr<ZipReader> reader;
    QList<EntryDigest> produced;
    try {
        reader = GoodNotesArchive::open(rebuilt);
        std::optional<QList<EntryDigest>> digests = EntryDigests::of(*reader);
        if (!digests)
            throw GoodNotesError::fichierIllisible(QFileInfo(rebuilt).fileName());
        produced = std::move(*digests);
    } catch (...) {
        sourcePass.wait();
        newDigest.wait();
        failCheck(1, QStringLiteral("l'archive produite ne se relit pas"));
    }
    const QList<EntryDigest> original = sourcePass.get();

    // 2
    if (produced.size() != original.size())
        failCheck(2, QString::number(produced.size()) + QStringLiteral(" entrées au lieu de ")
                         + QString::number(original.size()));

    // 3
    for (qsizetype i = 0; i < produced.size(); ++i) {
        if (produced[i].path != original[i].path)
            failCheck(3, QStringLiteral("l'entrée n°") + QString::number(i + 1) + QStringLiteral(" est « ")
                             + entryDisplayName(produced[i].path) + QStringLiteral(" » au lieu de « ")
                             + entryDisplayName(original[i].path) + QStringLiteral(" »"));
    }

    // 4
    const auto target = std::find_if(produced.cbegin(), produced.cend(),
                                     [&targetPath](const EntryDigest& e) { return e.path == targetPath; });
    if (target == produced.cend())
        failCheck(4, QStringLiteral("l'entrée cible est absente de l'archive produite"));
    if (target->digest != newDigest.get())
        failCheck(4, QStringLiteral("le PDF écrit ne correspond pas au PDF fourni"));

    // 5
    QHash<QString, QString> originalDigests;
    originalDigests.reserve(original.size());
    for (const EntryDigest& e : original) {
        if (!originalDigests.contains(e.path))
            originalDigests.insert(e.path, e.digest);
    }
    for (const EntryDigest& e : produced) {
        if (e.path == targetPath)
            continue;
        const auto found = originalDigests.constFind(e.path);
        if (found == originalDigests.constEnd() || found.value() != e.digest)
            failCheck(5, QStringLiteral("l'entrée ") + entryDisplayName(e.path) + QStringLiteral(" a été modifiée"));
    }

    // 6
    // Handed over whole: the PDF is not copied again to be opened.
    const ZipEntry& targetEntry = reader->entries()[target - produced.cbegin()];
    const std::optional<PDFGeometry> geometry =
        PDFGeometry::fromData(GoodNotesArchive::content(targetEntry, *reader, QFileInfo(rebuilt).fileName()));
    if (!geometry)
        failCheck(6, QStringLiteral("l'entrée cible n'est pas un PDF lisible"));
    if (geometry->pageCount != expectedPageCount)
        failCheck(6, QStringLiteral("le PDF écrit fait ") + QString::number(geometry->pageCount)
                         + QStringLiteral(" page(s) au lieu de ") + QString::number(expectedPageCount));
}

} // namespace

void verify(const QString& rebuilt, const QString& against, const QString& targetPath,
            const QByteArray& newPDFData, int expectedPageCount)
{
    verifyWith(rebuilt, against, targetPath, newPDFData, expectedPageCount, nullptr);
}

void verify(const QString& rebuilt, const QString& against, const QString& targetPath,
            const QByteArray& newPDFData, int expectedPageCount, const BackgroundReplacer::SourceDigests& read)
{
    verifyWith(rebuilt, against, targetPath, newPDFData, expectedPageCount, &read);
}

} // namespace palimor::ArchiveVerifier
