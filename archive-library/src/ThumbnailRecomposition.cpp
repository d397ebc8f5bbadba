// Recomposing a document's stored preview with its current background: the old rendering kept
// in the reference and the current background's first page are brought to the size the preview
// is shown at, and the change between them is blended into the preview where it shows the old
// background. This is what thumbnails and previews draw.

#include "palimor/ApercuFinder.h"

#include "palimor/Digest.h"
#include "palimor/PdfDocument.h"
#include "EncodedImages.h"
#include "EntryFiles.h"
#include "PngEncoding.h"
#include "PreviewCommon.h"
#include "PreviewPages.h"
#include "PreviewReferenceStorage.h"
#include "platform/ZipReader.h"

#include <QColorSpace>
#include <QSysInfo>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <type_traits>

namespace palimor::ApercuFinder {

namespace {

// Red, green and blue of a pixel read as one 32-bit word, the fourth byte masked off; and the
// fourth byte alone.
constexpr quint32 colourMask = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 0x00ffffffu : 0xffffff00u;
constexpr quint32 fourthByte = ~colourMask;

// The blend of `pixels` pixels into `out` (which may be `shown` itself). The fourth byte of each
// result is the preview's.
void blendPixels(const uchar* shown, const uchar* before, const uchar* after, uchar* out, qsizetype pixels)
{
    for (qsizetype i = 0; i < pixels; ++i) {
        const qsizetype p = i * 4;
        quint32 was;
        quint32 is;
        quint32 seen;
        std::memcpy(&was, before + p, 4);
        std::memcpy(&is, after + p, 4);
        std::memcpy(&seen, shown + p, 4);
        if (((was ^ is) & colourMask) == 0) {
            std::memcpy(out + p, &seen, 4);
            continue;
        }
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(shown[p + c]) - int(before[p + c])));
        const int w = d < 40 ? 60 : (d <= 100 ? 100 - d : 0);
        uchar result[4];
        for (int c = 0; c < 3; ++c) {
            // C++ integer division truncates toward zero, which is the rounding wanted here.
            const int q = (int(after[p + c]) - int(before[p + c])) * w / 60;
            result[c] = uchar(std::clamp(int(shown[p + c]) + q, 0, 255));
        }
        result[3] = shown[p + 3];
        quint32 blended;
        std::memcpy(&blended, result, 4);
        std::memcpy(out + p, &blended, 4);
    }
}

// The document's reference when it describes exactly these preview bytes.
std::optional<Reference> referenceFor(const QString& url, const QByteArray& previewBytes)
{
    std::optional<Reference> reference = readReference(url);
    if (!reference || Digest::sha256(previewBytes) != reference->vignette)
        return std::nullopt;
    return reference;
}

// Work started on a thread of its own, so that reading and rendering the background, decoding
// the two stored pictures and checking the digests overlap; the caller still waits for all of it
// before it returns. Where no thread can be started, the work runs when its result is asked for.
// The work is shared rather than handed over, so that it is still whole for that second way.
template <typename Work>
auto inParallel(Work work) -> std::future<std::invoke_result_t<Work&>>
{
    const auto shared = std::make_shared<Work>(std::move(work));
    const auto run = [shared] { return (*shared)(); };
    try {
        return std::async(std::launch::async, run);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, run);
    }
}

// Up to this size a background is read into memory, where poppler reads a page's objects
// fastest; a larger one is opened from a file of its own.
constexpr quint64 kBackgroundInMemory = 16u << 20;

// The background a reference names, as a thumbnail reads it: an attachment opened as a PDF, and
// only up to the largest background a thumbnail reads at all, as the preview itself is. Nothing
// for another entry, a larger one or one that cannot be read or opened.
std::unique_ptr<PdfDocument> backgroundDocument(const QString& fond, const QString& document)
{
    if (!fond.startsWith(GoodNotesArchive::attachmentPrefix))
        return nullptr;
    try {
        const std::unique_ptr<ZipReader> reader = ZipReader::open(document);
        if (!reader)
            return nullptr;
        for (const ZipEntry& candidate : reader->entries()) {
            if (candidate.path != fond)
                continue;
            if (candidate.uncompressedSize > quint64(GoodNotesArchive::maximumRecomposedBackgroundBytes))
                return nullptr;
            if (candidate.uncompressedSize > kBackgroundInMemory)
                return EntryFiles::pdf(candidate, *reader);
            QByteArray bytes = GoodNotesArchive::content(candidate, *reader, QString());
            if (bytes.isEmpty())
                return nullptr;
            return PdfDocument::fromData(std::move(bytes));
        }
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

// A proof already made: the reference was checked before anything of its background is read.
std::shared_future<bool> alreadyProved()
{
    std::promise<bool> proof;
    proof.set_value(true);
    return proof.get_future().share();
}

// The current background's first page. Its entry is read and the document opened on a thread
// of their own from the moment the reference is proved to apply, while the caller is still
// decoding the preview that says at what size to draw it; reading the entry (megabytes, for a
// background with pictures) is then no longer on the way to the thumbnail. Nothing of it is read
// before that proof: a reference that does not apply names an entry of its own choosing.
class CurrentBackground {
public:
    struct Sizes {
        QSize size;
        QSize shownSize;
    };

    CurrentBackground(const QString& url, const QString& fond, std::shared_future<bool> proof)
    {
        m_rendering = inParallel([url, fond, proof, sizes = m_sizes.get_future()]() mutable -> QImage {
            if (!proof.get())
                return {};
            const std::unique_ptr<PdfDocument> document = backgroundDocument(fond, url);
            if (!document)
                return {};
            const std::optional<Sizes> wanted = sizes.get();
            if (!document || !wanted)
                return {};
            return render(document.get(), *wanted);
        });
    }
    CurrentBackground(const CurrentBackground&) = delete;
    CurrentBackground& operator=(const CurrentBackground&) = delete;
    // Before the rendering's future is destroyed (which waits for its thread): a thread still
    // waiting for a size must be let go.
    ~CurrentBackground() { cancel(); }

    // The page for a preview of `size` shown at `shownSize`.
    void drawAt(QSize size, QSize shownSize) { settle(Sizes{size, shownSize}); }
    // Nothing to draw after all: the reading already started is thrown away.
    void cancel() { settle(std::nullopt); }
    std::future<QImage>& result() { return m_rendering; }

private:
    void settle(std::optional<Sizes> sizes)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_sizes.set_value(sizes);
    }

    // Reduced, the page is drawn at the size the preview is shown at rather than at the
    // preview's and averaged down: the renderer's cost grows with the size it draws at, and
    // the thumbnails the file manager asks for are a small fraction of a preview. Straight
    // lines thinner than a pixel are then shaded by their width, as the averaging would show
    // them; thin outlines and filled rules still come out a pixel wide, the finest the renderer
    // draws them (the averaged preview shows them fainter).
    static QImage render(const PdfDocument* document, const Sizes& wanted)
    {
        if (wanted.shownSize == wanted.size)
            return renderFirstPageOf(document, wanted.size.width(), wanted.size.height());
        return renderFirstPageOf(document, wanted.shownSize.width(), wanted.shownSize.height(),
                                 PdfPage::ThinLines::shaded);
    }

    std::promise<std::optional<Sizes>> m_sizes;
    bool m_settled = false;
    std::future<QImage> m_rendering;
};

// The old rendering stored in the reference, when it has exactly the preview's size; reduced to
// the size the preview is shown at. A rendering as this system writes it (opaque RGB) is read by
// our own reader, reduced as it inflates without ever being held at full size, and damaged data
// in it is known (by its chunks' CRCs among others) without the general decoder's complaints.
std::future<QImage> decodeOldRendering(const QByteArray& rendu, QSize size, QSize shownSize)
{
    return inParallel([rendu, size, shownSize]() -> QImage {
        if (rendu.startsWith("\x89PNG\r\n\x1a\n")) {
            if (std::optional<QImage> reduced = PngEncoding::decodeReduced(rendu, size, shownSize))
                return std::move(*reduced);
            if (!pngFramingIsSound(rendu))
                return {};
        }
        QImage old = decodeImage(rendu, size);
        if (old.size() != size)
            return {};
        if (shownSize != size)
            old = old.scaled(shownSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return old;
    });
}

// Opaque sRGB pixels of the preview's size: pixelBytes would only copy them (as RGBX8888), so
// the blend can as well read them where they lie.
bool readableInPlace(const QImage& image, QSize size)
{
    return image.size() == size && !image.hasAlphaChannel()
        && (!image.colorSpace().isValid() || image.colorSpace() == QColorSpace(QColorSpace::SRgb));
}

// The preview blended with the change from the old rendering to the current one; false, and
// the preview as it was (unless memory ran out), when one of them is missing.
bool recompose(QImage& preview, std::future<QImage>& oldRendering, std::future<QImage>& currentRendering)
{
    const int width = preview.width();
    const int height = preview.height();
    QImage old = oldRendering.get();
    QImage current = currentRendering.get();
    if (preview.isNull() || old.isNull() || current.isNull())
        return false;

    const QSize size = preview.size();
    if (readableInPlace(preview, size) && readableInPlace(old, size) && readableInPlace(current, size)) {
        // The usual case, and the same pixels as below without three more picture-sized
        // buffers: decoded pictures turn into RGBX8888 in place, and the blend writes straight
        // into the preview.
        old.convertTo(QImage::Format_RGBX8888);
        current.convertTo(QImage::Format_RGBX8888);
        if (old.isNull() || current.isNull())
            return false;
        preview.convertTo(QImage::Format_RGBX8888);
        if (preview.isNull())
            return false;
        for (int y = 0; y < height; ++y) {
            uchar* line = preview.scanLine(y);
            blendPixels(line, old.constScanLine(y), current.constScanLine(y), line, width);
        }
        return true;
    }

    const std::optional<QByteArray> shown = pixelBytes(preview, width, height);
    const std::optional<QByteArray> before = pixelBytes(old, width, height);
    const std::optional<QByteArray> after = pixelBytes(current, width, height);
    if (!shown || !before || !after)
        return false;
    QImage blended = imageFromPixels(width, height, blendNewBackground(*shown, *before, *after));
    if (blended.isNull())
        return false;
    preview = std::move(blended);
    return true;
}

struct Picture {
    QImage image;
    bool recomposed = false;
    QSize fullSize;
};

// By how much (1, 2, 4 or 8) a preview of `size` may be reduced and still cover the size it
// is shown at when fitted into `bounds`. These are the scales a JPEG decodes at directly.
int reductionFor(QSize size, std::optional<QSizeF> bounds)
{
    if (!bounds || !size.isValid() || size.isEmpty())
        return 1;
    const double scale = std::min(bounds->width() / size.width(), bounds->height() / size.height());
    int divisor = 1;
    while (divisor < 8 && scale * (divisor * 2) <= 1.0)
        divisor *= 2;
    return divisor;
}

Picture pictureOf(const QString& url, std::optional<QSizeF> bounds = std::nullopt)
{
    // With a reference, the digests that make it apply are checked as early as each can be (the
    // cached value's while the preview is read, the preview's once it is), beside the preview's
    // decoding, and the current background is read and opened the moment they hold. Its
    // rendering and the old rendering's decoding start as soon as the preview's header says at
    // what size: a reference that does not apply costs no more than that decoding, thrown away.
    // A rendu that cannot match the preview is known before anything is rendered.
    const std::optional<StoredValue> stored = readStoredValue(url);
    std::optional<Reference> reference = stored ? decodeReference(stored->bytes) : std::nullopt;
    std::shared_future<bool> storedProved;
    if (reference)
        storedProved = inParallel([stored = *stored] { return stored.proved(); }).share();
    const std::optional<QByteArray> bytes = thumbnail(url);
    if (!bytes)
        return {};
    std::shared_future<bool> applies;
    std::optional<CurrentBackground> current;
    if (reference) {
        applies = inParallel([storedProved, preview = *bytes, vignette = reference->vignette] {
            return Digest::sha256(preview) == vignette && storedProved.get();
        }).share();
        current.emplace(url, reference->fond, applies);
    }
    const QSize size = (reference || bounds) ? announcedSize(*bytes).value_or(QSize()) : QSize();
    const int divisor = reductionFor(size, bounds);
    const QSize shownSize = divisor == 1 ? size
                                         : QSize((size.width() + divisor - 1) / divisor,
                                                 (size.height() + divisor - 1) / divisor);
    std::future<QImage> old;
    if (reference) {
        const std::optional<QSize> renduSize = announcedSize(reference->rendu);
        if (!renduSize || (size.isValid() && renduSize->isValid() && *renduSize != size)) {
            reference.reset();
            current->cancel();
        } else if (size.isValid() && !size.isEmpty()) {
            old = decodeOldRendering(reference->rendu, size, shownSize);
            current->drawAt(size, shownSize);
        } else {
            current->cancel();
        }
    }
    // Whether the reference still holds once the preview is decoded.
    const auto settle = [&] {
        if (reference && !applies.get()) {
            reference.reset();
            current->cancel();
        }
    };
    if (divisor > 1) {
        QImage preview = decodeImage(*bytes, size, shownSize);
        settle();
        if (preview.size() != shownSize) {
            // Not the picture its header announced: the full-size way settles what it is.
            old = {};
            current.reset();
            return pictureOf(url);
        }
        if (reference && recompose(preview, old, current->result()))
            return {preview, true, size};
        return {preview, false, size};
    }
    QImage preview = decodeImage(*bytes);
    settle();
    if (preview.isNull())
        return {};
    if (!reference)
        return {preview, false, preview.size()};
    if (!old.valid() || preview.size() != size) {
        old = decodeOldRendering(reference->rendu, preview.size(), preview.size());
        current.emplace(url, reference->fond, applies);
        current->drawAt(preview.size(), preview.size());
    }
    if (!recompose(preview, old, current->result()))
        return {preview, false, preview.size()};
    return {preview, true, preview.size()};
}

} // namespace

QImage image(const QString& de)
{
    return orNothing<Picture>([&] { return pictureOf(de); }).image;
}

bool estRecompose(const QString& url)
{
    return orNothing<Picture>([&] { return pictureOf(url); }).recomposed;
}

ScaledPicture scaledImage(const QString& de, QSizeF bounds)
{
    // Bounds that fit nothing leave the picture whole: what is drawn of it is then not ours to say.
    const bool fits = bounds.width() > 0 && bounds.height() > 0;
    const Picture picture = orNothing<Picture>([&] { return pictureOf(de, fits ? std::optional(bounds) : std::nullopt); });
    if (picture.image.isNull())
        return {};
    return {picture.image, picture.fullSize};
}

QImage recomposeThumbnail(const QString& url, const QImage& preview, const QByteArray& previewBytes)
{
    return orNothing<QImage>([&]() -> QImage {
        const std::optional<Reference> reference = referenceFor(url, previewBytes);
        if (!reference || preview.isNull())
            return {};
        std::future<QImage> old = decodeOldRendering(reference->rendu, preview.size(), preview.size());
        CurrentBackground current(url, reference->fond, alreadyProved());
        current.drawAt(preview.size(), preview.size());
        QImage picture = preview;
        if (!recompose(picture, old, current.result()))
            return {};
        return picture;
    });
}

QByteArray blendNewBackground(const QByteArray& preview, const QByteArray& oldRendering,
                              const QByteArray& newRendering)
{
    QByteArray result = preview;
    // Only whole pixels present in all three buffers are blended; with buffers of one size,
    // that is every pixel.
    const qsizetype length = std::min({preview.size(), oldRendering.size(), newRendering.size()});
    if (length < 4)
        return result;
    blendPixels(reinterpret_cast<const uchar*>(preview.constData()),
                reinterpret_cast<const uchar*>(oldRendering.constData()),
                reinterpret_cast<const uchar*>(newRendering.constData()), reinterpret_cast<uchar*>(result.data()),
                length / 4);
    return result;
}

QImage imageFromPixels(int width, int height, const QByteArray& buffer)
{
    if (width <= 0 || height <= 0)
        return {};
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (buffer.size() < rowBytes * height)
        return {};
    QImage image(width, height, QImage::Format_RGBX8888);
    if (image.isNull())
        return {};
    // The fourth byte means nothing here, but Qt reads it as opacity unless it is 255.
    for (int y = 0; y < height; ++y) {
        const char* in = buffer.constData() + rowBytes * y;
        auto* out = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            quint32 pixel;
            std::memcpy(&pixel, in + qsizetype(x) * 4, 4);
            out[x] = pixel | fourthByte;
        }
    }
    return image;
}

} // namespace palimor::ApercuFinder
