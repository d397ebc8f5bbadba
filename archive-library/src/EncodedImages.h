#pragma once

// Encoded pictures (the stored preview, an old rendering) opened for decoding without a word on
// the standard error stream: Qt's complaints about damaged input are dropped, and PNG bytes whose
// framing is broken never reach libpng.

#include "palimor/QuietMessages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <optional>

namespace palimor::ApercuFinder {

// Whether PNG bytes are framed soundly enough to be handed to libpng without its complaints.
bool pngFramingIsSound(const QByteArray& bytes);

// Encoded image bytes opened for reading, pixels as stored (no orientation applied). PNG bytes
// whose framing is broken are not handed to the decoder at all, and Qt's complaints about
// damaged input are silenced for as long as the reader lives.
class EncodedImage {
public:
    explicit EncodedImage(const QByteArray& bytes);
    EncodedImage(const EncodedImage&) = delete;
    EncodedImage& operator=(const EncodedImage&) = delete;

    bool readable() const { return m_readable; }
    QImageReader& reader() { return m_reader; }

private:
    QuietMessages m_quiet;
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
    bool m_readable = false;
};

// The image at index 0 of encoded bytes. With an expected size, an image of another size is not
// decoded at all. With `scaledTo`, the image comes at that size (a JPEG is then decoded at a
// reduced scale directly).
QImage decodeImage(const QByteArray& bytes, std::optional<QSize> expectedSize = std::nullopt,
                   std::optional<QSize> scaledTo = std::nullopt);

// Width and height that encoded image bytes announce in their header, without decoding them:
// nothing when the bytes cannot be decoded at all, an invalid size when the format does not say.
std::optional<QSize> announcedSize(const QByteArray& bytes);

} // namespace palimor::ApercuFinder
