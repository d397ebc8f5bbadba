#pragma once

// Reading an archive entry no further than a check needs: its first bytes, or its whole content
// written out to a private temporary file for a reader that takes a file. An entry can claim,
// and truly inflate to, gigabytes from a few megabytes; neither way holds more of it in memory
// than one chunk.

#include "palimor/GoodNotesError.h"
#include "platform/ZipReader.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace palimor {

class PdfDocument;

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

// At most `count` bytes from the start of the entry's content (all of it when it is shorter);
// nothing when they cannot be read. Only what those bytes need is inflated, so the content's
// CRC is checked only when it is no longer than `count`.
std::optional<QByteArray> head(const ZipEntry& entry, const ZipReader& in, qsizetype count);
// The same from a stream opened on the entry, which can then be read on from there.
std::optional<QByteArray> head(ZipReader::EntryStream& stream, qsizetype count);
// The rest of the stream read and dropped, one chunk at a time: whether the content ended where
// and as the archive records it (its length and CRC).
bool readThrough(ZipReader::EntryStream& stream);

// Why an entry could not be written out to a temporary file: the temporary folder failed, not
// the document, which may be perfectly readable.
struct StagingFailure {
    QString folder;          // the temporary folder the file was made in (or first tried)
    int error = 0;           // the system's error number; ENOSPC also when the content was seen
                             // not to fit before anything of it was written
    quint64 needed = 0;      // the content's recorded size
    quint64 available = 0;   // the room the folder has, once this file is gone
};
// What to tell of it: no room, with both sizes, when room is what was missing; else the system's
// own words for what went wrong there.
GoodNotesError stagingError(const StagingFailure& failure);

// An entry whose first bytes say it is a PDF, opened for its pages from a temporary file that
// has no name and that only this user may read (it goes with the last descriptor on it), into
// which its content is streamed, CRC and length checked, with runs of zeros left as holes.
struct OpenedPdf {
    bool readable = false;                  // the content read back whole as the archive says
    std::unique_ptr<PdfDocument> document;  // nothing when it does not open or is not worth it
    std::optional<StagingFailure> notStaged;  // when the temporary file could not take it
};
// Content that could only be a bomb is read through, never opened: content beyond 16 MB that
// the archive stores at over five-hundredfold (deflate nears its limit, about a thousandfold,
// only on long runs of the same bytes, where a PDF, its streams already compressed, barely
// shrinks) or that is mostly zeros. A PDF reader would scan such content end to end for objects.
// Nothing is written when the temporary folder has less room than the content's recorded size
// (content longer than that is not read beyond it): a document's claim cannot fill that folder,
// which is often memory. Not readable, with the reason in `notStaged`, when the file cannot be
// made or written; nothing of it is left behind.
OpenedPdf openPdf(const ZipEntry& entry, const ZipReader& in);

// The entry opened so when its first bytes say it is a PDF; nothing otherwise, and nothing when
// it cannot be read or the temporary folder cannot take it (previews then do without it).
std::unique_ptr<PdfDocument> pdf(const ZipEntry& entry, const ZipReader& in);

} // namespace EntryFiles
} // namespace palimor
