#include "palimor/BackupManager.h"

#include "palimor/ByteCount.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesError.h"

#include "OwnerNotKept.h"
#include "PreviewAttribute.h"
#include "ReplacementHooks.h"
#include "platform/ZipReader.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

namespace palimor {

namespace {

struct DocumentName {
    QString folder;
    QString fileName;
    QString base; // the file name without its last extension
    QString ext;  // that extension, empty when there is none
};

DocumentName split(const QString& url)
{
    const QFileInfo info(url);
    DocumentName name{info.path(), info.fileName(), info.fileName(), QString()};
    // A leading dot marks a hidden file, not an extension.
    const qsizetype dot = name.fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        name.base = name.fileName.left(dot);
        name.ext = name.fileName.mid(dot + 1);
    }
    return name;
}

QString inFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString backupName(const DocumentName& doc, qint64 number)
{
    const QString tag = number == 1 ? QStringLiteral(".backup.") : QStringLiteral(".backup-%1.").arg(number);
    return doc.base + tag + doc.ext;
}

// The number a backup's name carries between its prefix and suffix: nothing for the first
// backup, "-" and a decimal number above 1 for the others (optional sign, leading zeros
// allowed, anything out of the signed 64-bit range refused).
std::optional<qint64> backupNumber(QStringView middle)
{
    if (middle.isEmpty())
        return 1;
    if (!middle.startsWith(QLatin1Char('-')))
        return std::nullopt;
    QStringView digits = middle.mid(1);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    // The most a negative number may reach in magnitude; any negative number is refused below
    // anyway, but only after it was read whole.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - '0');
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return std::nullopt;
    const qint64 number = qint64(magnitude);
    if (number <= 1)
        return std::nullopt;
    return number;
}

// The abbreviated form of the locale's long date: no weekday, abbreviated month name.
QString abbreviatedDateFormat(const QLocale& locale)
{
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    QString format;
    bool dropSeparators = false;
    for (qsizetype i = 0; i < longFormat.size();) {
        const QChar c = longFormat.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text is copied as it stands.
            qsizetype end = longFormat.indexOf(QLatin1Char('\''), i + 1);
            end = end < 0 ? longFormat.size() : end + 1;
            format += longFormat.mid(i, end - i);
            i = end;
            dropSeparators = false;
            continue;
        }
        qsizetype run = 1;
        while (i + run < longFormat.size() && longFormat.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('d') && run >= 3) {
            // The weekday goes, with the separator that tied it to the rest.
            dropSeparators = true;
            while (!format.isEmpty() && (format.back() == QLatin1Char(' ') || format.back() == QLatin1Char(',')))
                format.chop(1);
        } else if (dropSeparators && (c == QLatin1Char(' ') || c == QLatin1Char(','))) {
            // skipped
        } else {
            format += (c == QLatin1Char('M') && run >= 4) ? QStringLiteral("MMM") : QString(run, c);
            dropSeparators = false;
        }
        i += run;
    }
    return format.trimmed();
}

// Whether the file reads back as a whole archive: its directory, and every entry's content
// against its recorded size and CRC.
bool readsBackWhole(const QString& path)
{
    const std::unique_ptr<ZipReader> reader = ZipReader::open(path);
    if (!reader)
        return false;
    const QList<ZipEntry>& entries = reader->entries();
    return reader->forEachEntry([&entries](const ZipReader& in, qsizetype i) {
        return in.extract(entries[i], [](const char*, qsizetype) { return true; });
    });
}

} // namespace

// BackupInfo

QString BackupInfo::nom() const
{
    return QFileInfo(url).fileName();
}

QString BackupInfo::sizeLabel() const
{
    return formatByteCount(byteSize);
}

QString BackupInfo::dateLabel() const
{
    if (!creationDate)
        return QStringLiteral("date inconnue");
    const QLocale locale;
    const QDateTime local = creationDate->toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

namespace BackupManager {

// A document reached through a symbolic link is the file the link points to: its backups lie
// beside that file.

QString plannedBackupURL(const QString& forDoc)
{
    const DocumentName doc = split(FileServices::resolvedPath(forDoc));
    for (qint64 number = 1;; ++number) {
        const QString candidate = inFolder(doc.folder, backupName(doc, number));
        if (!FileServices::fileExists(candidate))
            return candidate;
    }
}

QString createBackup(const QString& of)
{
    const QString document = FileServices::resolvedPath(of);
    const QString target = plannedBackupURL(document);
    try {
        FileServices::copyItem(document, target);
    } catch (const FileServices::OwnerNotKept&) {
        throw ownerNotKept(of);
    } catch (const FileServices::FileError& error) {
        throw GoodNotesError::erreurSysteme(QStringLiteral("Création de la sauvegarde impossible : ")
                                            + error.description());
    }
    ReplacementHooks::reach(ReplacementHooks::Point::backupCopied, 0, target);
    const quint64 expected = fileSize(document);
    const quint64 obtained = fileSize(target);
    // An empty copy is never a backup, even of an empty document.
    if (obtained != expected || obtained == 0) {
        FileServices::removeItemQuietly(target);
        throw GoodNotesError::sauvegardeIncomplete(expected, obtained);
    }
    return target;
}

QList<BackupInfo> existingBackups(const QString& forDoc)
{
    const DocumentName doc = split(FileServices::resolvedPath(forDoc));
    const QString prefix = doc.base + QStringLiteral(".backup");
    const QString suffix = QLatin1Char('.') + doc.ext;

    const std::optional<QStringList> names = FileServices::contentsOfDirectory(doc.folder);
    if (!names)
        return {};

    QList<std::pair<qint64, BackupInfo>> found;
    for (const QString& name : *names) {
        if (!name.startsWith(prefix) || !name.endsWith(suffix)
            || name.size() < prefix.size() + suffix.size())
            continue;
        const std::optional<qint64> number =
            backupNumber(QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
        if (!number)
            continue;
        BackupInfo info;
        info.url = inFolder(doc.folder, name);
        info.estOriginalVierge = *number == 1;
        const auto attributes = FileServices::attributesOfItem(info.url);
        // A pipe, a folder or a device with a backup's name is no backup (and reading a pipe
        // would never end).
        if (attributes && !attributes->regularFile)
            continue;
        if (attributes) {
            info.creationDate = attributes->creationDate;
            info.byteSize = attributes->size;
        }
        found.append({*number, info});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    QList<BackupInfo> backups;
    backups.reserve(found.size());
    for (const auto& entry : std::as_const(found))
        backups.append(entry.second);
    return backups;
}

namespace {

QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

void restore(const QString& from, const QString& to)
{
    const QString document = FileServices::resolvedPath(to);
    // A restore is a change of the document like a replacement: one at a time, and only over
    // the version read under the lock. The user waits for a restore where it is asked for, so a
    // document another program holds is given up within moments.
    const FileServices::FileLock lock(document, std::chrono::seconds(2));
    if (lock.inUse())
        throw GoodNotesError::erreurSysteme(QStringLiteral("« ") + nameOf(to)
                                            + QStringLiteral(" » est utilisé par une autre application ; réessayez "
                                                             "quand elle l'aura libéré — opération annulée."));
    if (!lock.identity()) {
        // Nothing to put the backup in place of: said as the steps of a restore would say it.
        const QString folder = QFileInfo(document).absolutePath();
        if (!FileServices::fileExists(folder))
            throw GoodNotesError::erreurSysteme(QStringLiteral("Dossier temporaire indisponible : ")
                                                + FileServices::FileError::fromErrno(ENOENT).description());
        throw GoodNotesError::erreurSysteme(QStringLiteral("Restauration impossible : ")
                                            + FileServices::FileError::fromErrno(ENOENT).description());
    }
    restoreOver(from, document, *lock.identity());
}

void restoreOver(const QString& from, const QString& to, const FileServices::FileIdentity& expected)
{
    const QString document = FileServices::resolvedPath(to);
    // Only a regular file can be a backup: anything else carrying a backup's name (a pipe that
    // would never end, a socket, a device) is refused before it is opened; a folder fails to copy.
    if (FileServices::fileExists(from) && !FileServices::isRegularFile(from) && !QFileInfo(from).isDir())
        throw GoodNotesError::fichierIllisible(nameOf(from));
    QString folder;
    try {
        folder = FileServices::itemReplacementDirectory(document);
    } catch (const FileServices::FileError& error) {
        throw GoodNotesError::erreurSysteme(QStringLiteral("Dossier temporaire indisponible : ")
                                            + error.description());
    }
    // The copy, not the backup, is consumed by the swap: the backup stays as it is.
    const QString temp = inFolder(folder, nameOf(document));
    try {
        // The copy is the document's only once swapped in, and takes the document's owner then.
        FileServices::copyItem(from, temp, false);
        ReplacementHooks::reach(ReplacementHooks::Point::restoreCopied, 0, temp);
        // What is about to become the document must be a whole archive: a backup cut short
        // (a crash while it was written by an older version, a damaged disk) would destroy the
        // document it is meant to save.
        if (!readsBackWhole(temp))
            throw GoodNotesError::fichierIllisible(nameOf(from));
        // The document keeps its own attributes; the preview reference is the backup's, which
        // describes the backup's preview.
        FileServices::replaceItem(document, temp, {expected, {previewAttributeName()}});
        ReplacementHooks::reach(ReplacementHooks::Point::restoreSwapped, 0, temp);
    } catch (const FileServices::OriginalChanged&) {
        FileServices::removeItemQuietly(folder);
        throw GoodNotesError::erreurSysteme(
            QStringLiteral("« ") + nameOf(to)
            + QStringLiteral(" » a été modifié par une autre application pendant l'opération ; "
                             "cette version plus récente a été conservée — opération annulée."));
    } catch (const FileServices::OwnerNotKept&) {
        FileServices::removeItemQuietly(folder);
        throw ownerNotKept(to);
    } catch (const FileServices::FileError& error) {
        FileServices::removeItemQuietly(folder);
        throw GoodNotesError::erreurSysteme(QStringLiteral("Restauration impossible : ") + error.description());
    } catch (...) {
        FileServices::removeItemQuietly(folder);
        throw;
    }
    FileServices::removeItemQuietly(folder);
}

quint64 fileSize(const QString& of)
{
    const auto attributes = FileServices::attributesOfItem(of);
    return attributes ? attributes->size : 0;
}

} // namespace BackupManager

} // namespace palimor
