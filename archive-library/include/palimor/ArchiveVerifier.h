#pragma once

#include <QByteArray>
#include <QString>

namespace palimor::ArchiveVerifier {

// Proves a rebuilt archive against the document it was built from by six checks; returns
// only when all pass. The first failure is thrown as GoodNotesError::verificationEchouee
// with its number, except that an unreadable `against` throws its own fichierIllisible.
// Reads both archives and changes nothing.
void verify(const QString& rebuilt, const QString& against, const QString& targetPath,
            const QByteArray& newPDFData, int expectedPageCount);

} // namespace palimor::ArchiveVerifier
