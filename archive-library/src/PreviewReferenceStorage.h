#pragma once

// Where a document's preview reference is kept: its extended attribute, or, for a value too
// large for the filesystem's attributes, the user's cache under the name of its digest.

#include "palimor/Digest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace palimor::ApercuFinder {

// The attribute's value, or the cached value it names together with the digest that value must
// have: checking that digest is left to the caller.
struct StoredValue {
    QByteArray bytes;
    std::optional<QString> digestToProve;

    bool proved() const { return !digestToProve || Digest::sha256(bytes) == *digestToProve; }
};

// Nothing when the file has no attribute, or names a cached value that cannot be read.
std::optional<StoredValue> readStoredValue(const QString& url);

// Removes from the user's cache the values that no reference has used for 180 days as of `now`
// (every use marks a value, at most once a day). Only files this system wrote are removed:
// regular files of this user named by the digest of their content. What a killed process left
// under the hidden names of a value being written or set aside goes too, a day after it was last
// touched.
void removeUnusedValues(const QDateTime& now);

} // namespace palimor::ApercuFinder
