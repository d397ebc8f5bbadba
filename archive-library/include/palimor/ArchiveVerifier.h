#pragma once

#include "palimor/BackgroundReplacer.h"

#include <QByteArray>
#include <QString>

namespace palimor::ArchiveVerifier {

// Proves a rebuilt archive against the document it was built from by six checks; returns
// only when all pass. The first failure is thrown as GoodNotesError::verificationEchouee
// with its number, except that an unreadable `against` throws its own fichierIllisible.
// Reads both archives and changes nothing.
void verify(const QString& rebuilt, const QString& against, const QString& targetPath,
            const QByteArray& newPDFData, int expectedPageCount);
// The same, with what the rebuild read of `against`: its digests stand for a second reading of
// it as long as the file there is still, by FileServices::identityOf, the one they were read
// from; otherwise it is read again.
void verify(const QString& rebuilt, const QString& against, const QString& targetPath,
            const QByteArray& newPDFData, int expectedPageCount, const BackgroundReplacer::SourceDigests& read);

} // namespace palimor::ArchiveVerifier
