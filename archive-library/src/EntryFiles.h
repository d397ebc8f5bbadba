#pragma once

// Reading an archive entry no further than a check needs: its first bytes, or its whole content
// written out to a private temporary file for a reader that takes a file. An entry can claim,
// and truly inflate to, gigabytes from a few megabytes; neither way holds more of it in memory
// than one chunk.

#include <QByteArray>

#include <memory>
#include <optional>

namespace palimor {

class PdfDocument;
class ZipReader;
struct ZipEntry;

// An open file descriptor, closed with its holder.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

namespace EntryFiles {

// Whether the entry claims to inflate far beyond what real content does: beyond 16 MB, and more
// than a hundredfold what the archive stores of it. Deflate comes near its limit (about a
// thousandfold) only on long runs of the same bytes; a PDF, whose streams are already
// compressed, barely shrinks at all. Such content is never worth opening as a PDF: it could
// only be a bomb, which a PDF reader would scan from end to end looking for objects.
bool inflatesLikeABomb(const ZipEntry& entry);

// At most `count` bytes from the start of the entry's content (all of it when it is shorter);
// nothing when they cannot be read. Only what those bytes need is inflated, so the content's
// CRC is checked only when it is no longer than `count`.
std::optional<QByteArray> head(const ZipEntry& entry, const ZipReader& in, qsizetype count);

// The entry's whole content, its CRC and length checked, in a temporary file that has no name
// and that only this user may read: it goes with the last descriptor on it. Runs of zeros are
// left as holes, so content that is mostly zeros takes neither disk nor memory. Nothing when the
// entry cannot be read or the file cannot be made or written.
std::optional<FileHandle> toTemporaryFile(const ZipEntry& entry, const ZipReader& in);

// The entry opened as a PDF from such a file, when its first bytes say it is one; nothing when
// they do not, when it inflates like a bomb, when it cannot be read or when it does not open.
std::unique_ptr<PdfDocument> pdf(const ZipEntry& entry, const ZipReader& in);

} // namespace EntryFiles
} // namespace palimor
