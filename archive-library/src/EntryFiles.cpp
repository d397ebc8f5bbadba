#include "EntryFiles.h"

#include "palimor/ByteCount.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"
#include "platform/ZipReader.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace palimor {

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

namespace EntryFiles {

namespace {

// A new file in `folder` that no other process can open by a name: an unnamed one where the
// filesystem makes them, else a named one (created exclusively, mode 0600) whose name is removed
// at once, once it is shown to still be this very file. On failure errno says why.
FileHandle privateFileIn(const QByteArray& folder)
{
    if (folder.isEmpty()) {
        errno = ENOENT;
        return FileHandle();
    }
    FileHandle file(::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.isOpen())
        return file;

    QByteArray name = folder + "/palimor-entry-XXXXXX";
    file = FileHandle(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.isOpen())
        return FileHandle();
    struct stat held {};
    struct stat named {};
    if (::fstat(file.fd(), &held) != 0 || ::lstat(name.constData(), &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino || ::unlink(name.constData()) != 0) {
        const int error = errno;
        file = FileHandle();
        errno = error;
        return FileHandle();
    }
    return file;
}

// Such a file and the folder it was made in; when none could be made, the folder first tried
// and why it refused.
struct TemporaryFile {
    FileHandle handle;
    QByteArray folder;
    int error = 0;
};

// Such a file in the temporary folder, or in the system's own where the one the environment
// names cannot make one (a TMPDIR that is gone, which Qt then gives as no folder at all, or
// read-only). A folder that makes the file but lacks room for the content is not passed over:
// the user chose it.
TemporaryFile privateTemporaryFile()
{
    TemporaryFile made;
    made.folder = QFile::encodeName(QDir::tempPath());
    made.handle = privateFileIn(made.folder);
    if (made.handle.isOpen())
        return made;
    made.error = errno;
    if (made.folder.isEmpty())
        made.folder = QFile::encodeName(QDir::cleanPath(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"))));
    if (made.folder != "/tmp") {
        FileHandle fallback = privateFileIn("/tmp");
        if (fallback.isOpen()) {
            made.handle = std::move(fallback);
            made.folder = "/tmp";
            made.error = 0;
        }
    }
    return made;
}

// The room a filesystem has for an ordinary user's files.
quint64 roomOf(const struct statvfs& status)
{
    const quint64 unit = status.f_frsize ? status.f_frsize : status.f_bsize;
    return quint64(status.f_bavail) * unit;
}

// Nothing when it cannot be told.
std::optional<quint64> roomIn(int fd)
{
    struct statvfs status {};
    if (::fstatvfs(fd, &status) != 0)
        return std::nullopt;
    return roomOf(status);
}

std::optional<quint64> roomIn(const QByteArray& folder)
{
    struct statvfs status {};
    if (::statvfs(folder.constData(), &status) != 0)
        return std::nullopt;
    return roomOf(status);
}

bool allZeros(const char* bytes, qsizetype length)
{
    return length > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size_t(length - 1)) == 0;
}

bool writeAt(int fd, const char* bytes, qsizetype length, quint64 at)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size_t(length), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        bytes += n;
        length -= n;
        at += quint64(n);
    }
    return true;
}

// Beyond this, content that only a bomb would hold is not opened.
constexpr quint64 kLargestUnchecked = 16u << 20;

bool inflatesLikeABomb(const ZipEntry& entry)
{
    constexpr quint64 largestRatio = 500;
    return entry.uncompressedSize > kLargestUnchecked && entry.uncompressedSize / largestRatio > entry.compressedSize;
}

} // namespace

std::optional<QByteArray> head(const ZipEntry& entry, const ZipReader& in, qsizetype count)
{
    // An entry recorded as empty is opened all the same: whatever comes out of it, or its CRC,
    // shows whether it is.
    if (count <= 0)
        return QByteArray();
    const std::unique_ptr<ZipReader::EntryStream> stream = in.openEntry(entry);
    if (!stream)
        return std::nullopt;
    return head(*stream, count);
}

std::optional<QByteArray> head(ZipReader::EntryStream& stream, qsizetype count)
{
    if (count <= 0)
        return QByteArray();
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const qint64 n = stream.read(bytes.data() + filled, count - filled);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += qsizetype(n);
    }
    bytes.truncate(filled);
    return bytes;
}

bool readThrough(ZipReader::EntryStream& stream)
{
    char buffer[ZipReader::chunkSize];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n <= 0)
            return n == 0;
    }
}

GoodNotesError stagingError(const StagingFailure& failure)
{
    const QString& folder = failure.folder;
    if ((failure.error == ENOSPC || failure.error == EDQUOT) && failure.available < failure.needed)
        return GoodNotesError::erreurSysteme(
            QStringLiteral("Pas assez de place dans le dossier temporaire «\u00A0") + folder
            + QStringLiteral("\u00A0» pour lire ce document\u00A0: ") + formatByteCount(failure.needed)
            + QStringLiteral(" nécessaires, ") + formatByteCount(failure.available) + QStringLiteral(" disponibles."));
    return GoodNotesError::erreurSysteme(QStringLiteral("Impossible d'écrire dans le dossier temporaire «\u00A0")
                                         + folder + QStringLiteral("\u00A0» pour lire ce document\u00A0: ")
                                         + FileServices::FileError::fromErrno(failure.error).description());
}

OpenedPdf openPdf(const ZipEntry& entry, const ZipReader& in)
{
    OpenedPdf opened;
    if (inflatesLikeABomb(entry)) {
        opened.readable = in.extract(entry, [](const char*, qsizetype) { return true; });
        return opened;
    }
    // A size the stored bytes could never inflate to is a lie that reading finds only at the
    // end: the content is unreadable, whatever room there is.
    const std::optional<quint64> largest = in.largestPossibleSize(entry);
    if (largest && entry.uncompressedSize > *largest)
        return opened;

    TemporaryFile file = privateTemporaryFile();
    const auto notStaged = [&](int error) {
        // Measured once this file is gone: what is really there for another try.
        file.handle = FileHandle();
        opened.notStaged = StagingFailure{QFile::decodeName(file.folder), error, entry.uncompressedSize,
                                          roomIn(file.folder).value_or(0)};
        return std::move(opened);
    };
    if (!file.handle.isOpen())
        return notStaged(file.error ? file.error : EIO);
    const std::optional<quint64> room = roomIn(file.handle.fd());
    if (room && entry.uncompressedSize > *room)
        return notStaged(ENOSPC);

    const int fd = file.handle.fd();
    quint64 written = 0;
    quint64 zeros = 0;
    int writeError = 0;
    const bool read = in.extract(entry, [&](const char* bytes, qsizetype length) {
        if (allZeros(bytes, length)) {
            zeros += quint64(length);
        } else if (!writeAt(fd, bytes, length, written)) {
            writeError = errno ? errno : EIO;
            return false;
        }
        written += quint64(length);
        return true;
    });
    if (writeError)
        return notStaged(writeError);
    if (!read)
        return opened;
    // Zeros at the end are a hole too: the length says where the file ends.
    if (::ftruncate(fd, off_t(written)) != 0)
        return notStaged(errno);
    opened.readable = true;
    if (!(written > kLargestUnchecked && zeros > written / 10 * 9))
        opened.document = PdfDocument::fromFile(fd);
    return opened;
}

std::unique_ptr<PdfDocument> pdf(const ZipEntry& entry, const ZipReader& in)
{
    const std::optional<QByteArray> first = head(entry, in, GoodNotesArchive::pdfMagic.size());
    if (!first || !first->startsWith(GoodNotesArchive::pdfMagic))
        return nullptr;
    return openPdf(entry, in).document;
}

} // namespace EntryFiles
} // namespace palimor
