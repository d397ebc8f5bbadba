#include "EntryFiles.h"

#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"
#include "platform/ZipReader.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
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
// at once, once it is shown to still be this very file.
FileHandle privateFileIn(const QByteArray& folder)
{
    if (folder.isEmpty())
        return FileHandle();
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
        || held.st_ino != named.st_ino || ::unlink(name.constData()) != 0)
        return FileHandle();
    return file;
}

// Such a file in the temporary folder, or in the system's own where the one the environment
// names cannot make one (a TMPDIR that is gone, which Qt then gives as no folder at all, or
// read-only).
FileHandle privateTemporaryFile()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    FileHandle file = privateFileIn(folder);
    if (!file.isOpen() && folder != "/tmp")
        file = privateFileIn("/tmp");
    return file;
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
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const qint64 n = stream->read(bytes.data() + filled, count - filled);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += qsizetype(n);
    }
    bytes.truncate(filled);
    return bytes;
}

OpenedPdf openPdf(const ZipEntry& entry, const ZipReader& in)
{
    OpenedPdf opened;
    if (inflatesLikeABomb(entry)) {
        opened.readable = in.extract(entry, [](const char*, qsizetype) { return true; });
        return opened;
    }
    FileHandle file = privateTemporaryFile();
    if (!file.isOpen())
        return opened;
    quint64 written = 0;
    quint64 zeros = 0;
    const bool read = in.extract(entry, [&](const char* bytes, qsizetype length) {
        if (allZeros(bytes, length))
            zeros += quint64(length);
        else if (!writeAt(file.fd(), bytes, length, written))
            return false;
        written += quint64(length);
        return true;
    });
    // Zeros at the end are a hole too: the length says where the file ends.
    opened.readable = read && ::ftruncate(file.fd(), off_t(written)) == 0;
    if (opened.readable && !(written > kLargestUnchecked && zeros > written / 10 * 9))
        opened.document = PdfDocument::fromFile(file.fd());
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
