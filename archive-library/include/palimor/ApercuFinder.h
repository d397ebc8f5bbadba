#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

#include <optional>

// The preview reference left beside a document's contents by each replacement, and the
// recomposition of the stored preview ("thumbnail.jpg") with the document's current background.
//
// Nothing here reports an error: every failure simply gives no reference, no buffer or a null
// image. Pixel buffers are W × H pixels of 4 bytes (red, green, blue, a fourth byte carried
// along and never read), W × 4 bytes per row, top row first — the layout of
// QImage::Format_RGBX8888.
namespace palimor::ApercuFinder {

struct Reference {
    qint64 version = 1;
    // SHA-256 hex digest of the "thumbnail.jpg" this reference describes.
    QString vignette;
    // Entry path of the attachment that forms that preview's background.
    QString fond;
    // PNG of that attachment's first page as it was, at the preview's pixel size.
    QByteArray rendu;

    friend bool operator==(const Reference&, const Reference&) = default;
};

// Largest attribute value that is read at all.
inline constexpr qsizetype maxAttributeSize = 7'999'999;

// Name of the extended attribute holding the reference.
QString nomAttribut();

// Binary property list ("bplist00") of a reference: a dictionary with the keys "version"
// (integer), "vignette" (string), "fond" (string) and "rendu" (data). Nothing when encoding fails.
std::optional<QByteArray> encodeReference(const Reference& reference);
// The reference in such a property list; nothing unless the bytes decode to a dictionary with
// all four keys of those types and version 1.
std::optional<Reference> decodeReference(const QByteArray& bytes);

// Called by the replacement between the backup and the swap: writes onto the rebuilt file the
// reference of the original document (`depuis`) when it has a valid one, otherwise one taken
// from its backups or built from it for the background `fond`. Never fails.
void preparer(const QString& rebuilt, const QString& depuis, const QString& fond);

std::optional<QByteArray> readAttribute(const QString& url);
bool writeAttribute(const QString& url, const QByteArray& bytes);
std::optional<Reference> readReference(const QString& url);
// The file's reference when its vignette is the digest of the file's current "thumbnail.jpg".
std::optional<Reference> validReference(const QString& url);
std::optional<Reference> referenceFromBackups(const QString& original, const QString& fond);
std::optional<Reference> buildReference(const QString& source, const QString& fond);

// First page of a PDF drawn into a white W × H image, each axis scaled on its own, rotation
// applied. A null image on failure.
QImage renderFirstPage(const QByteArray& pdf, int width, int height);
// The image drawn over white into a W × H pixel buffer.
std::optional<QByteArray> pixelBytes(const QImage& image, int width, int height);
// Whether the first page's shape (crop box, rotation applied) is within 3 % of W / H.
bool aspectMatches(const QByteArray& pdf, int width, int height);
// Whether at most 8 % of the rendering's dark pixels (and at least 200 of them) are light in
// the preview.
bool backgroundMatchesThumbnail(const QByteArray& rendering, const QByteArray& preview);
std::optional<QByteArray> pngData(const QImage& image);

// The picture to show for a document: its stored preview, recomposed with the current
// background when the document's reference allows it. A null image when the document has no
// readable, decodable preview.
QImage image(const QString& de);
// Whether image(url) gives a recomposed picture.
bool estRecompose(const QString& url);

// The picture image() gives, for showing it fitted into `bounds` (aspect kept): where a
// picture half, a quarter or an eighth as large still covers the fitted size, the preview is
// decoded, and recomposed, at that size, which is much faster; otherwise image() itself. A
// picture reduced so is image() scaled down within a few levels per pixel. `fullSize` is the size
// of image()'s picture (empty when there is none).
struct ScaledPicture {
    QImage image;
    QSize fullSize;
};
ScaledPicture scaledImage(const QString& de, QSizeF bounds);
QImage recomposeThumbnail(const QString& url, const QImage& preview, const QByteArray& previewBytes);
// The preview buffer with the change from the old rendering to the new one added, weighted by
// how closely each preview pixel shows the old rendering.
QByteArray blendNewBackground(const QByteArray& preview, const QByteArray& oldRendering,
                              const QByteArray& newRendering);
// An RGBX8888 image of W × H over a copy of the buffer; null when the buffer is too short.
QImage imageFromPixels(int width, int height, const QByteArray& buffer);

} // namespace palimor::ApercuFinder
