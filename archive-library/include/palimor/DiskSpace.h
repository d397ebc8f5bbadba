#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Whether the volume holding the documents has room for a run.
namespace palimor::DiskSpace {

// Free bytes on the volume of the file's folder; absent when unknown or reported as 0.
std::optional<quint64> availableBytes(const QString& near);
// 0 for no documents; otherwise 2 × (largest document + new PDF) + all documents together
// (saturating rather than wrapping around on absurd sizes).
quint64 requiredBytes(const QList<quint64>& originalSizes, quint64 newPDFSize);
// True only when the free space is known, not 0, and smaller than what is required.
bool placeInsuffisante(quint64 requis, std::optional<quint64> disponible);
// Throws GoodNotesError::espaceDisqueInsuffisant when the first document's volume is known to
// be too small; an unknown free space never blocks a run.
void check(const QStringList& originals, const QList<quint64>& sizes, quint64 newPDFSize);

} // namespace palimor::DiskSpace
