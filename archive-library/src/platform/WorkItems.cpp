#include "WorkItems.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palimor::FileServices {

int removeTree(int parent, const char* name)
{
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;

    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        error = removeTree(::dirfd(dir), entry->d_name);
        if (error)
            break;
    }
    ::closedir(dir);
    if (error)
        return error;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stillNamed(int parent, const char* name, int fd)
{
    struct stat byName, byFd;
    return ::fstatat(parent, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0
        && sameItem(byName, byFd);
}

bool makePrivateFolder(const QString& path, bool ours)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return false;
        if (ours && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
            ::chmod(name.constData(), 0700);
        return true;
    }
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !makePrivateFolder(parent, false))
        return false;
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // The umask may have taken more away than asked, the owner's own bits included.
    if (ours)
        ::chmod(name.constData(), 0700);
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace WorkItems {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Working items (replacement folders, copies not yet named) carry this prefix and a random
// six-character tail. In the temporary folder the prefix has no dot.
const char kWorkPrefix[] = ".palimor-";
constexpr int kWorkTailLength = 6;

QByteArray randomTail()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray tail(kWorkTailLength, Qt::Uninitialized);
    for (char& c : tail)
        c = letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return tail;
}

// A name alone proves nothing: a user may well keep a folder called ".palimor-config". So every
// item made here is written down, in a private folder of the user's cache, with what tells it
// from any other item: its device, inode and (where the filesystem keeps one) birth time. The
// record is locked by the process that made the item for as long as the item is in use; a
// record whose lock is free belongs to a process that is gone, and only the item that still
// matches it is removed.
QString recordFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/palimor/work");
}

// What a record says of its item. A record is first written with the item's path alone, before
// the item exists (so that an item is never made without its record), then completed with the
// item's identity once it is made.
struct Record {
    QByteArray path;
    bool complete = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
};

QByteArray serialised(const Record& record)
{
    QByteArray head;
    if (!record.complete)
        head = "-";
    else
        head = QByteArray::number(quint64(record.device)) + ' ' + QByteArray::number(quint64(record.inode)) + ' '
            + (record.hasBirth ? QByteArray::number(record.birthSeconds) + ' ' + QByteArray::number(record.birthNanoseconds)
                               : QByteArray("- -"));
    return head + '\n' + record.path;
}

std::optional<Record> parsed(const QByteArray& bytes)
{
    const qsizetype newline = bytes.indexOf('\n');
    if (newline < 0 || newline + 1 >= bytes.size())
        return std::nullopt;
    Record record;
    record.path = bytes.mid(newline + 1);
    const QList<QByteArray> fields = bytes.left(newline).split(' ');
    if (fields.size() == 1 && fields[0] == "-")
        return record;
    if (fields.size() != 4)
        return std::nullopt;
    bool ok[2] = {false, false};
    record.device = dev_t(fields[0].toULongLong(&ok[0]));
    record.inode = ino_t(fields[1].toULongLong(&ok[1]));
    if (!ok[0] || !ok[1])
        return std::nullopt;
    if (fields[2] != "-") {
        bool seconds = false, nanoseconds = false;
        record.birthSeconds = fields[2].toLongLong(&seconds);
        record.birthNanoseconds = fields[3].toUInt(&nanoseconds);
        if (!seconds || !nanoseconds)
            return std::nullopt;
        record.hasBirth = true;
    }
    record.complete = true;
    return record;
}

// Writes over the record from its start. A completed record is longer than the pending one it
// replaces, so that no moment leaves the record empty or cut.
bool writeRecord(int fd, const Record& record)
{
    const QByteArray bytes = serialised(record);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.constData() + at, size_t(bytes.size() - at), off_t(at));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += written;
    }
    return true;
}

// The identity of the item `name` in `parent`, links not followed.
bool identify(int parent, const char* name, Record* record, struct stat* st)
{
    if (::fstatat(parent, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    record->device = st->st_dev;
    record->inode = st->st_ino;
    record->hasBirth = false;
    struct statx sx;
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        record->hasBirth = true;
        record->birthSeconds = sx.stx_btime.tv_sec;
        record->birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    record->complete = true;
    return true;
}

// A record held by this process: its descriptor (which holds the lock) and its path.
struct Held {
    int fd = -1;
    QByteArray recordPath;
    int itemFd = -1; // a folder's own lock (see lockItem)
};

struct HeldRecords {
    std::mutex mutex;
    std::map<QString, Held> byItem;
};

HeldRecords& heldRecords()
{
    static HeldRecords held;
    return held;
}

// A new record naming `itemPath`, locked; nothing when the user's cache cannot hold one (the
// item is then made all the same, and simply never taken for abandoned work).
std::optional<Held> openRecord(const QByteArray& itemPath)
{
    const QString folder = recordFolder();
    if (folder.isEmpty() || !makePrivateFolder(folder, true))
        return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray path = encoded(folder) + "/XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        // Another run's clean-up may have found the fresh record unlocked and taken it for a
        // dead one: then make another.
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        const int dirFd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ours = dirFd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(dirFd, name.constData(), fd);
        if (dirFd >= 0)
            ::close(dirFd);
        if (ours) {
            Record record;
            record.path = itemPath;
            if (writeRecord(fd, record))
                return Held{fd, path};
            ::unlink(path.constData());
            ::close(fd);
            return std::nullopt;
        }
        ::close(fd);
    }
    return std::nullopt;
}

void dropRecord(const Held& held)
{
    if (held.fd >= 0) {
        ::unlink(held.recordPath.constData());
        ::close(held.fd);
    }
    if (held.itemFd >= 0)
        ::close(held.itemFd);
}

// Earlier versions of Palimor knew their working items by name, and take any such item that no
// process holds a lock on for one a killed run left: while one of them runs beside this one, an
// item of ours must carry that lock as well, or it is removed under our feet.
void lockItem(int fd)
{
    ::flock(fd, LOCK_EX | LOCK_NB);
}

void hold(const QString& itemPath, const Held& record)
{
    HeldRecords& held = heldRecords();
    const std::lock_guard<std::mutex> lock(held.mutex);
    held.byItem[itemPath] = record;
}

// Reads a whole (small) record.
std::optional<Record> readRecord(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.size() > 65536)
            return std::nullopt;
    }
    return parsed(bytes);
}

// Completes a record with the identity of its item (`name` in the folder `parent`); a record
// that cannot say which item it names is dropped, leaving the item unclaimed.
void complete(std::optional<Held>& record, int parent, const char* name)
{
    if (!record)
        return;
    Record written;
    struct stat st;
    const std::optional<Record> pending = readRecord(record->fd);
    if (pending)
        written.path = pending->path;
    if (!pending || !identify(parent, name, &written, &st) || !writeRecord(record->fd, written)) {
        dropRecord(*record);
        record.reset();
    }
}

// Acts on the record of a process that is gone: removes its item when the item provably is
// the one it made. Returns false when the record must stay (its item's folder cannot be reached
// now, as on a volume that is not mounted).
bool settle(const Record& record, const struct timespec& recorded)
{
    const qsizetype slash = record.path.lastIndexOf('/');
    if (slash < 0)
        return true;
    const QByteArray folder = slash == 0 ? QByteArray("/") : record.path.left(slash);
    const QByteArray name = record.path.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return true;
    const int parent = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    Record found;
    struct stat st;
    if (identify(parent, name.constData(), &found, &st) && st.st_uid == ::geteuid()
        && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        if (record.complete) {
            if (found.device == record.device && found.inode == record.inode
                && (!record.hasBirth || !found.hasBirth
                    || (found.birthSeconds == record.birthSeconds && found.birthNanoseconds == record.birthNanoseconds)))
                removeTree(parent, name.constData());
        } else {
            // The process died between making the item and writing down which it was: only an
            // empty item can be its, and only when it came into being after the record did.
            const bool empty = S_ISDIR(st.st_mode) ? st.st_nlink <= 2 : st.st_size == 0;
            const struct timespec born = found.hasBirth
                ? timespec{time_t(found.birthSeconds), long(found.birthNanoseconds)}
                : st.st_ctim;
            const bool later = born.tv_sec > recorded.tv_sec
                || (born.tv_sec == recorded.tv_sec && born.tv_nsec >= recorded.tv_nsec);
            if (empty && later)
                ::unlinkat(parent, name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        }
    }
    ::close(parent);
    return true;
}

} // namespace

void release(const QString& path)
{
    HeldRecords& held = heldRecords();
    const std::lock_guard<std::mutex> lock(held.mutex);
    const auto found = held.byItem.find(path);
    if (found == held.byItem.end())
        return;
    dropRecord(found->second);
    held.byItem.erase(found);
}

void removeAbandoned()
{
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const int dirFd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        // A free lock: the process that made the record is gone.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(dirFd, name.c_str(), fd)) {
            const std::optional<Record> record = readRecord(fd);
            if (!record || settle(*record, st.st_mtim))
                ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

std::variant<QString, int> makeFolder(const QString& parent, bool hidden)
{
    const QByteArray folder = encoded(parent);
    const int parentFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = (hidden ? QByteArray(kWorkPrefix) : QByteArray(kWorkPrefix + 1)) + randomTail();
        const QByteArray path = folder + '/' + name;
        std::optional<Held> record = openRecord(path);
        if (::mkdirat(parentFd, name.constData(), 0700) != 0) {
            error = errno;
            if (record)
                dropRecord(*record);
            if (error == EEXIST)
                continue;
            break;
        }
        // The umask could have taken bits away; the folder must be usable by its owner and by
        // nobody else.
        ::fchmodat(parentFd, name.constData(), 0700, 0);
        complete(record, parentFd, name.constData());
        const int itemFd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (itemFd >= 0) {
            lockItem(itemFd);
            // Such a run may have removed the fresh folder before it was locked: make another.
            if (!stillNamed(parentFd, name.constData(), itemFd)) {
                ::close(itemFd);
                if (record)
                    dropRecord(*record);
                continue;
            }
        }
        const QString made = QFile::decodeName(path);
        if (record || itemFd >= 0) {
            Held held = record.value_or(Held{});
            held.itemFd = itemFd;
            hold(made, held);
        }
        ::close(parentFd);
        return made;
    }
    ::close(parentFd);
    return error;
}

int makeFile(const QString& folder, int dirFd, QByteArray* name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = QByteArray(kWorkPrefix) + randomTail();
        const QByteArray path = encoded(folder) + '/' + *name;
        std::optional<Held> record = openRecord(path);
        const int fd = ::openat(dirFd, name->constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            if (record)
                dropRecord(*record);
            if (error == EEXIST)
                continue;
            errno = error;
            return -1;
        }
        lockItem(fd);
        if (!stillNamed(dirFd, name->constData(), fd)) {
            ::close(fd);
            if (record)
                dropRecord(*record);
            continue;
        }
        complete(record, dirFd, name->constData());
        if (record)
            hold(QFile::decodeName(path), *record);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace WorkItems

} // namespace palimor::FileServices
