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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

namespace {

// Working folders carry this prefix and a random six-character tail (in the temporary folder
// the prefix has no dot); a working folder's proof is a file of this prefix and a token.
const char kWorkPrefix[] = ".palimor-";

// Removes everything inside the folder open as `folder`, links not followed. Returns 0 or the
// error number of the first failure.
int removeContents(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    std::vector<std::string> names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // A working folder's proof goes last: a removal stopped half-way leaves a folder that a
    // later run can still prove ours and finish.
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& name) { return name.rfind(kWorkPrefix, 0) != 0; });
    for (const std::string& name : names) {
        if (error)
            break;
        error = removeTree(folder, name.c_str());
    }
    return error;
}

// Makes a folder the user names (the cache folder) and its missing parents, 0700 as the XDG
// base directory rules ask of folders made there; links on the way are the user's own and
// followed. True when the folder exists on return.
bool makeFolders(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !makeFolders(parent))
        return false;
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int openPrivateFolder(const QList<QByteArray>& names, bool create)
{
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (root.isEmpty() || (create && !makeFolders(root)))
        return -1;
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : names) {
        if (fd < 0)
            return -1;
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create
            && (::mkdirat(fd, name.constData(), 0700) == 0 || errno == EEXIST))
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
            ::close(fd);
            fd = -1;
        }
        // Made by an earlier version with the umask's bits, or opened since: the renderings and
        // records inside are the user's alone.
        if (fd >= 0 && (st.st_mode & 07777) != 0700)
            ::fchmod(fd, 0700);
    }
    return fd;
}

namespace WorkItems {

namespace {

constexpr int kWorkTailLength = 6;

QByteArray randomTail(int length = kWorkTailLength)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray tail(length, Qt::Uninitialized);
    for (char& c : tail)
        c = letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return tail;
}

// A name alone proves nothing: a user may well keep a folder called ".palimor-config", or make
// one under the name of a folder a killed run left and that the user removed (where the
// filesystem keeps no birth time, it may even get the same inode). And on a filesystem that
// makes its inode numbers up when it is mounted (exFAT, through a user-space driver), the very
// folder a run made has another inode after a remount. So every folder made here is given a
// proof of origin that nobody makes by chance and that survives a remount: an empty file inside
// it whose name carries 128 random bits. The folder's path and that token are written down, in
// a private folder of the user's cache, before the folder is made. The record is locked by the
// process that made the folder for as long as the folder is in use; a record whose lock is free
// belongs to a process that is gone, and only a folder that still holds its token is removed.
QByteArray newToken()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toHex();
}

QByteArray tokenFileName(const QByteArray& token)
{
    return QByteArray(kWorkPrefix) + token;
}

const QList<QByteArray>& recordFolder()
{
    static const QList<QByteArray> names{QByteArrayLiteral("palimor"), QByteArrayLiteral("work")};
    return names;
}

// What a record says of its folder. Written before the folder is made, as pending ("W"): the
// process may die before the token is inside. Once it is, the first letter becomes "T" in place.
// Records of earlier versions named the item by its device, inode and birth time ("-" while
// pending).
struct Record {
    QByteArray path;
    QByteArray token;    // records of this version
    bool pending = true; // the item may not be (fully) made yet
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
};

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
    if (fields.size() == 2 && (fields[0] == "W" || fields[0] == "T") && fields[1].size() == 32) {
        for (const char c : fields[1])
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return std::nullopt;
        record.token = fields[1];
        record.pending = fields[0] == "W";
        return record;
    }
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
    record.pending = false;
    return record;
}

bool writeAllAt(int fd, const QByteArray& bytes, off_t offset)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.constData() + at, size_t(bytes.size() - at), offset + off_t(at));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += written;
    }
    return true;
}

// A record held by this process: its descriptor (which holds the lock), its folder and name,
// and the working folder's own descriptor, through which it is checked and removed.
struct Held {
    int fd = -1;
    int recordFolderFd = -1;
    QByteArray recordName;
    int itemFd = -1;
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

// A new pending record naming `itemPath` and its token, locked; nothing when the user's cache
// cannot hold one (the folder is then made all the same, and simply never taken for abandoned
// work).
std::optional<Held> openRecord(const QByteArray& itemPath, const QByteArray& token)
{
    const int folder = openPrivateFolder(recordFolder(), true);
    if (folder < 0)
        return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = randomTail(12);
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // Another run's clean-up may have found the fresh record unlocked and taken it for a
        // dead one: then make another.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(folder, name.constData(), fd)) {
            if (writeAllAt(fd, "W " + token + '\n' + itemPath, 0))
                return Held{fd, folder, name, -1};
            ::unlinkat(folder, name.constData(), 0);
            ::close(fd);
            break;
        }
        ::close(fd);
    }
    ::close(folder);
    return std::nullopt;
}

// Closes a record; with `remove`, the record goes as well (its folder is gone, or not ours).
// A record kept is found unlocked by a later run, which removes the folder it names.
void dropRecord(const Held& held, bool remove = true)
{
    if (held.fd >= 0) {
        if (remove && stillNamed(held.recordFolderFd, held.recordName.constData(), held.fd))
            ::unlinkat(held.recordFolderFd, held.recordName.constData(), 0);
        ::close(held.fd);
    }
    if (held.recordFolderFd >= 0)
        ::close(held.recordFolderFd);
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

bool changedSince(const struct timespec& changed, const struct timespec& since)
{
    return changed.tv_sec > since.tv_sec || (changed.tv_sec == since.tv_sec && changed.tv_nsec >= since.tv_nsec);
}

// A folder of this version's records: removed when it holds its token. A pending record's
// folder may have been made without it (the process died in between): only an empty folder can
// then be its, and only one that came into being after the record did. Returns false when the
// proven folder could not be removed (a later run tries again).
bool settleToken(const Record& record, int parent, const char* name, const struct timespec& recorded)
{
    const int item = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (item < 0)
        return true;
    bool settled = true;
    struct stat st;
    struct stat token;
    if (::fstat(item, &st) == 0 && st.st_uid == ::geteuid()) {
        if (::fstatat(item, tokenFileName(record.token).constData(), &token, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(token.st_mode)) {
            settled = removeContents(item) == 0 && stillNamed(parent, name, item)
                && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
        } else if (record.pending && changedSince(st.st_ctim, recorded) && stillNamed(parent, name, item)) {
            // Fails, as it should, on a folder that holds anything.
            ::unlinkat(parent, name, AT_REMOVEDIR);
        }
    }
    ::close(item);
    return settled;
}

// An item of an earlier version's record: removed only when its birth time, where the
// filesystem keeps one, tells it is the very item made (device and inode alone are given again
// to a new item); a pending record's item only when it is empty and came after the record.
void settleEarlier(const Record& record, int parent, const char* name, const struct timespec& recorded)
{
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()
        || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return;
    struct statx sx;
    const bool hasBirth = ::statx(parent, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    if (!record.pending) {
        if (st.st_dev == record.device && st.st_ino == record.inode && record.hasBirth && hasBirth
            && sx.stx_btime.tv_sec == record.birthSeconds && sx.stx_btime.tv_nsec == record.birthNanoseconds)
            removeTree(parent, name);
        return;
    }
    const bool empty = S_ISDIR(st.st_mode) ? st.st_nlink <= 2 : st.st_size == 0;
    const struct timespec born = hasBirth ? timespec{time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)} : st.st_ctim;
    if (empty && changedSince(born, recorded))
        ::unlinkat(parent, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

// Acts on the record of a process that is gone. Returns false when the record must stay (its
// folder's parent cannot be reached now, as on a volume that is not mounted, or the proven
// folder could not be removed).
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
    bool settled = true;
    if (!record.token.isEmpty())
        settled = settleToken(record, parent, name.constData(), recorded);
    else
        settleEarlier(record, parent, name.constData(), recorded);
    ::close(parent);
    return settled;
}

// The folder of a path, and its last component.
std::pair<QByteArray, QByteArray> split(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray("."), bytes};
    return {slash == 0 ? QByteArray("/") : bytes.left(slash), bytes.mid(slash + 1)};
}

} // namespace

int openHeld(const QString& path)
{
    HeldRecords& held = heldRecords();
    const std::lock_guard<std::mutex> lock(held.mutex);
    const auto found = held.byItem.find(path);
    if (found == held.byItem.end() || found->second.itemFd < 0)
        return -1;
    return ::fcntl(found->second.itemFd, F_DUPFD_CLOEXEC, 0);
}

int removeHeld(const QString& path)
{
    Held item;
    {
        HeldRecords& held = heldRecords();
        const std::lock_guard<std::mutex> lock(held.mutex);
        const auto found = held.byItem.find(path);
        if (found == held.byItem.end())
            return ESRCH;
        item = found->second;
        held.byItem.erase(found);
    }
    const auto [folder, name] = split(path);
    const int parent = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = 0;
    // Whatever stands at the path now is removed only when it is the folder this process made
    // and holds: another one put in its place (by a sync tool, by another user of a shared
    // folder) is left alone.
    if (parent < 0)
        error = errno;
    else if (!stillNamed(parent, name.constData(), item.itemFd))
        error = ENOENT;
    else if ((error = removeContents(item.itemFd)) == 0) {
        if (!stillNamed(parent, name.constData(), item.itemFd))
            error = ENOENT;
        else if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
            error = errno;
    }
    if (parent >= 0)
        ::close(parent);
    // A folder of ours that could not be removed keeps its record, for a later run.
    dropRecord(item, error == 0 || error == ENOENT);
    return error;
}

void removeAbandoned()
{
    const int dirFd = openPrivateFolder(recordFolder(), false);
    if (dirFd < 0)
        return;
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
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
    ::close(dirFd);
}

std::variant<QString, int> makeFolder(const QString& parent, bool hidden)
{
    const QByteArray folder = QFile::encodeName(parent);
    const int parentFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = (hidden ? QByteArray(kWorkPrefix) : QByteArray(kWorkPrefix + 1)) + randomTail();
        const QByteArray path = folder + '/' + name;
        const QByteArray token = newToken();
        std::optional<Held> record = openRecord(path, token);
        if (::mkdirat(parentFd, name.constData(), 0700) != 0) {
            error = errno;
            if (record)
                dropRecord(*record);
            if (error == EEXIST)
                continue;
            break;
        }
        const int itemFd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (itemFd < 0) {
            error = errno;
            ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
            if (record)
                dropRecord(*record);
            break;
        }
        lockItem(itemFd);
        // Such a run may have removed the fresh folder before it was locked: make another.
        if (!stillNamed(parentFd, name.constData(), itemFd)) {
            ::close(itemFd);
            if (record)
                dropRecord(*record);
            continue;
        }
        // The umask could have taken bits away; the folder must be usable by its owner and by
        // nobody else.
        ::fchmod(itemFd, 0700);
        const int tokenFd = ::openat(itemFd, tokenFileName(token).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (tokenFd < 0) {
            error = errno;
            if (stillNamed(parentFd, name.constData(), itemFd))
                ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
            ::close(itemFd);
            if (record)
                dropRecord(*record);
            break;
        }
        ::close(tokenFd);
        // The token is in place: from now on it alone proves the folder ours.
        Held held = record.value_or(Held{});
        if (held.fd >= 0 && !writeAllAt(held.fd, "T", 0)) {
            dropRecord(held);
            held = Held{};
        }
        held.itemFd = itemFd;
        const QString made = QFile::decodeName(path);
        {
            HeldRecords& records = heldRecords();
            const std::lock_guard<std::mutex> lock(records.mutex);
            records.byItem[made] = held;
        }
        ::close(parentFd);
        return made;
    }
    ::close(parentFd);
    return error;
}

} // namespace WorkItems

} // namespace palimor::FileServices
