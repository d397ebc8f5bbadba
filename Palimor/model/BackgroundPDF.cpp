/*
 * Turns the chosen PDF's byte count into a readable size label.
 */
#include "BackgroundPDF.h"

#include "palimor/ByteCount.h"

namespace palimor {

QString BackgroundPDF::sizeLabel() const
{
    return formatByteCount(static_cast<quint64>(data.size()));
}

} // namespace palimor
