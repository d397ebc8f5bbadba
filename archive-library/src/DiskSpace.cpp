/*
 * Estimates the disk room needed for a set of originals and a new PDF, and checks it against the
 * free space of the volume holding the first original, throwing a GoodNotesError when it falls
 * short. Sums saturate at the largest quint64 rather than wrapping, and an unknown or zero free
 * figure never blocks.
 */
#include "palimor/DiskSpace.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesError.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace palimor::DiskSpace {

namespace {

constexpr quint64 kMax = std::numeric_limits<quint64>::max();

quint64 saturatingAdd(quint64 a, quint64 b)
{
    // a + b would exceed kMax exactly when a > kMax − b, and this test cannot overflow itself.
    return a > kMax - b ? kMax : a + b;
}

} // namespace

std::optional<quint64> availableBytes(const QString& near)
{
    // The platform's "capacity for important usage" and its plain available capacity are one
    // figure here: the space an unprivileged user may still fill.
    const std::optional<quint64> capacity = FileServices::volumeAvailableCapacity(QFileInfo(near).path());
    // A reported capacity of zero is treated like no answer at all.
    if (capacity && *capacity > 0)
        return capacity;
    return std::nullopt;
}

quint64 requiredBytes(const QList<quint64>& originalSizes, quint64 newPDFSize)
{
    if (originalSizes.isEmpty())
        return 0;
    const quint64 largest = *std::max_element(originalSizes.begin(), originalSizes.end());
    const quint64 working = saturatingAdd(largest, newPDFSize);
    // Twice the largest original plus the new PDF, then every original once: for sizes 10 and 4
    // and a 3-byte PDF, that is 2 × 13 + 14 = 40.
    quint64 required = saturatingAdd(working, working);
    for (const quint64 size : originalSizes)
        required = saturatingAdd(required, size);
    return required;
}

bool placeInsuffisante(quint64 requis, std::optional<quint64> disponible)
{
    return disponible && *disponible != 0 && *disponible < requis;
}

void check(const QStringList& originals, const QList<quint64>& sizes, quint64 newPDFSize)
{
    if (originals.isEmpty())
        return;
    const quint64 required = requiredBytes(sizes, newPDFSize);
    const std::optional<quint64> available = availableBytes(originals.first());
    // This is only reached when available holds a nonzero value.
    if (placeInsuffisante(required, available))
        throw GoodNotesError::espaceDisqueInsuffisant(required, *available);
}

} // namespace palimor::DiskSpace
