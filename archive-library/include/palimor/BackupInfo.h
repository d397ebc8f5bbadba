#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace palimor {

// One backup file beside a document, as the restore sheet shows it.
struct BackupInfo {
    QString url;
    // Absent when the filesystem does not record a birth time.
    std::optional<QDateTime> creationDate;
    quint64 byteSize = 0;
    // The unnumbered backup: the document as it was before its first replacement.
    bool estOriginalVierge = false;

    QString id() const { return url; }
    // The backup's file name.
    QString nom() const;
    QString sizeLabel() const;
    // "date inconnue", or the creation date as an abbreviated date and a short time in
    // the current locale.
    QString dateLabel() const;

    bool operator==(const BackupInfo&) const = default;
};

} // namespace palimor
