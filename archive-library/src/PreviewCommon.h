#pragma once

// What the preview reference's files share: reading a document's preview, and the rule that a
// failure anywhere ends in "nothing" rather than an error.

#include "palimor/GoodNotesArchive.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace palimor::ApercuFinder {

inline std::optional<QByteArray> thumbnail(const QString& document)
{
    return GoodNotesArchive::vignette(document);
}

// Nothing here reports an error: a failure that surfaces as an exception (memory running out
// for a huge picture, most likely) ends in the same "nothing" as any other.
template <typename Result, typename Work>
Result orNothing(Work work)
{
    try {
        return work();
    } catch (...) {
        return Result{};
    }
}

} // namespace palimor::ApercuFinder
