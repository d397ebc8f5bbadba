#include "palimor/ApercuFinder.h"

#include "palimor/BackupManager.h"
#include "palimor/Digest.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"
#include "PngEncoding.h"
#include "platform/ZipReader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSysInfo>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

namespace palimor::ApercuFinder {

namespace {

// Qt's image plugins report damaged input (truncated JPEG, broken PNG chunks) through Qt's
// message handler. The system prints nothing of its own accord, so those messages are dropped
// while this thread decodes or encodes; messages of other threads pass through untouched.
thread_local int quietDepth = 0;
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (quietDepth > 0)
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

class QuietImageIO {
public:
    QuietImageIO()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { previousHandler = qInstallMessageHandler(quietHandler); });
        ++quietDepth;
    }
    ~QuietImageIO() { --quietDepth; }
    QuietImageIO(const QuietImageIO&) = delete;
    QuietImageIO& operator=(const QuietImageIO&) = delete;
};

quint32 bigEndian32(const uchar* bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

bool validPngHeader(const uchar* fields)
{
    const quint32 width = bigEndian32(fields);
    const quint32 height = bigEndian32(fields + 4);
    const int depth = fields[8];
    const int colourType = fields[9];
    // libpng's own default limit on each side.
    constexpr quint32 maxSide = 1'000'000;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return false;
    if (fields[10] != 0 || fields[11] != 0 || fields[12] > 1)
        return false;
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// libpng reports a damaged PNG (cut short, a corrupt critical chunk, an impossible header) by
// printing to the standard error stream before Qt sees anything, so the PNG framing is checked
// here first: signature, a well-formed header chunk, every chunk whole, critical chunks with
// their checksums, image data, a palette where one is needed, and the end chunk.
bool pngFramingIsSound(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 8;
    bool first = true;
    bool palette = false;
    bool imageData = false;
    bool paletteRequired = false;
    while (size - at >= 12) {
        const quint32 length = bigEndian32(data + at);
        if (length > 0x7fffffffu || qsizetype(length) > size - at - 12)
            return false;
        const uchar* type = data + at + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && ::crc32(0L, type, uInt(4 + length)) != bigEndian32(type + 4 + length))
            return false;
        const QByteArray name(reinterpret_cast<const char*>(type), 4);
        if (first) {
            if (name != "IHDR" || length != 13 || !validPngHeader(type + 4))
                return false;
            paletteRequired = type[4 + 9] == 3;
            first = false;
        } else if (name == "PLTE") {
            palette = true;
        } else if (name == "IDAT") {
            if (paletteRequired && !palette)
                return false;
            imageData = true;
        } else if (name == "IEND") {
            return imageData;
        }
        at += 12 + qsizetype(length);
    }
    return false;
}

// Encoded image bytes opened for reading, pixels as stored (no orientation applied). PNG bytes
// whose framing is broken are not handed to the decoder at all, and Qt's complaints about
// damaged input are silenced for as long as the reader lives.
class EncodedImage {
public:
    explicit EncodedImage(const QByteArray& bytes)
        : m_bytes(bytes), m_buffer(&m_bytes)
    {
        if (m_bytes.isEmpty() || (m_bytes.startsWith("\x89PNG\r\n\x1a\n") && !pngFramingIsSound(m_bytes))
            || !m_buffer.open(QIODevice::ReadOnly))
            return;
        m_reader.setDevice(&m_buffer);
        m_reader.setAutoTransform(false);
        // A picture of more pixels than any real preview is not decoded at all.
        const QSize announced = m_reader.canRead() ? m_reader.size() : QSize();
        m_readable = announced.isValid() ? qint64(announced.width()) * announced.height() <= GoodNotesArchive::maximumPreviewPixels
                                         : m_reader.canRead();
    }
    EncodedImage(const EncodedImage&) = delete;
    EncodedImage& operator=(const EncodedImage&) = delete;

    bool readable() const { return m_readable; }
    QImageReader& reader() { return m_reader; }

private:
    QuietImageIO m_quiet;
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
    bool m_readable = false;
};

// The image at index 0 of encoded bytes. With an expected size, an image of another size is not
// decoded at all. With `scaledTo`, the image comes at that size (a JPEG is then decoded at a
// reduced scale directly).
QImage decodeImage(const QByteArray& bytes, std::optional<QSize> expectedSize = std::nullopt,
                   std::optional<QSize> scaledTo = std::nullopt)
{
    EncodedImage source(bytes);
    if (!source.readable())
        return {};
    QImageReader& reader = source.reader();
    if (expectedSize) {
        const QSize announced = reader.size();
        if (announced.isValid() && announced != *expectedSize)
            return {};
    }
    if (scaledTo)
        reader.setScaledSize(*scaledTo);
    return reader.read();
}

// An entry's bytes, or nothing when the read fails or gives zero bytes.
std::optional<QByteArray> entry(const QString& path, const QString& document)
{
    try {
        QByteArray bytes = GoodNotesArchive::data(path, document);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> thumbnail(const QString& document)
{
    return GoodNotesArchive::vignette(document);
}

// Paths of the file entries under "attachments/", in central-directory order.
std::optional<QStringList> attachmentFilePaths(const QString& document)
{
    const std::unique_ptr<ZipReader> reader = ZipReader::open(document);
    if (!reader)
        return std::nullopt;
    QStringList paths;
    for (const ZipEntry& entry : reader->entries()) {
        if (entry.type == ZipEntryType::file && entry.path.startsWith(GoodNotesArchive::attachmentPrefix))
            paths.append(entry.path);
    }
    return paths;
}

// The first page's width and height in points as shown: the crop box, with width and height
// exchanged for a page turned by 90 or 270 degrees.
QSizeF shownPageSize(const PdfPage& page)
{
    const QRectF box = page.cropBox();
    const bool turned = page.rotation() % 180 != 0;
    return turned ? QSizeF(box.height(), box.width()) : QSizeF(box.width(), box.height());
}

std::optional<PdfPage> firstPage(const PdfDocument* document)
{
    if (!document)
        return std::nullopt;
    return document->page(0);
}

bool firstPageAspectMatches(const PdfDocument* document, int width, int height)
{
    const std::optional<PdfPage> page = firstPage(document);
    if (!page)
        return false;
    const QSizeF size = shownPageSize(*page);
    if (!(size.width() > 0) || !(size.height() > 0) || height <= 0)
        return false;
    const double r = double(width) / double(height);
    const double p = size.width() / size.height();
    return std::abs(r - p) / p <= 0.03;
}

QImage renderFirstPageOf(const PdfDocument* document, int width, int height,
                         PdfPage::ThinLines thinLines = PdfPage::ThinLines::full)
{
    const std::optional<PdfPage> page = firstPage(document);
    if (!page)
        return {};
    // The renderer gives nothing for a size that is not positive or a page without area.
    QImage image = page->render(width, height, thinLines);
    if (image.isNull() || image.width() != width || image.height() != height)
        return {};
    if (image.format() != QImage::Format_RGBX8888)
        image = image.convertToFormat(QImage::Format_RGBX8888);
    return image;
}

int luminance(const uchar* pixel)
{
    return 299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2];
}

bool isPlistOfType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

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

// Nothing here reports an error: a failure that surfaces as an exception (memory running out
// for a huge picture, most likely) ends in the same "nothing" as any other.
template <typename Result, typename Work>
Result orNothing(Work work)
{
    try {
        return work();
    } catch (...) {
        return Result{};
    }
}

} // namespace

QString nomAttribut()
{
    return QStringLiteral("user." PALIMOR_BUNDLE_ID ".apercu");
}

// Reference encoding

std::optional<QByteArray> encodeReference(const Reference& reference)
{
    if (reference.version < 0)
        return std::nullopt;
    PlistPtr dict(plist_new_dict());
    if (!dict)
        return std::nullopt;
    const QByteArray vignette = reference.vignette.toUtf8();
    const QByteArray fond = reference.fond.toUtf8();
    plist_dict_set_item(dict.get(), "version", plist_new_uint(uint64_t(reference.version)));
    plist_dict_set_item(dict.get(), "vignette", plist_new_string(vignette.constData()));
    plist_dict_set_item(dict.get(), "fond", plist_new_string(fond.constData()));
    plist_dict_set_item(dict.get(), "rendu",
                        plist_new_data(reference.rendu.constData(), uint64_t(reference.rendu.size())));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    if (!bytes)
        return std::nullopt;
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<Reference> decodeReference(const QByteArray& bytes)
{
    // Header "bplist00" and the 32-byte trailer at least; the parser is never handed anything
    // that cannot be a binary property list, nor more than it can count.
    constexpr qsizetype headerAndTrailer = 8 + 32;
    if (bytes.size() < headerAndTrailer || bytes.size() > maxAttributeSize
        || !bytes.startsWith("bplist00"))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!isPlistOfType(root.get(), PLIST_DICT))
        return std::nullopt;

    plist_t version = plist_dict_get_item(root.get(), "version");
    plist_t vignette = plist_dict_get_item(root.get(), "vignette");
    plist_t fond = plist_dict_get_item(root.get(), "fond");
    plist_t rendu = plist_dict_get_item(root.get(), "rendu");
    if (!isPlistOfType(version, PLIST_UINT) || !isPlistOfType(vignette, PLIST_STRING)
        || !isPlistOfType(fond, PLIST_STRING) || !isPlistOfType(rendu, PLIST_DATA))
        return std::nullopt;

    uint64_t number = 0;
    plist_get_uint_val(version, &number);
    if (number != 1)
        return std::nullopt;

    // Strings and data are read in place with their lengths: a string may hold a NUL, which
    // the copying accessors of the parser do not survive.
    uint64_t length = 0;
    Reference reference;
    reference.version = 1;
    const char* text = plist_get_string_ptr(vignette, &length);
    if (!text)
        return std::nullopt;
    reference.vignette = QString::fromUtf8(text, qsizetype(length));
    text = plist_get_string_ptr(fond, &length);
    if (!text)
        return std::nullopt;
    reference.fond = QString::fromUtf8(text, qsizetype(length));
    length = 0;
    const char* data = plist_get_data_ptr(rendu, &length);
    if (data && length > 0)
        reference.rendu = QByteArray(data, qsizetype(length));
    return reference;
}

// Attribute

namespace {

// Most Linux filesystems keep an attribute value within one block (ext4: about 4 KB), far less
// than a reference's rendering needs. Such a value goes to the user's cache under the name of
// its digest, and the attribute holds only that name; the attribute still travels with the
// file through the swap, and the digest proves the cached bytes on every read.
const QByteArray kOverflowPrefix = QByteArrayLiteral("palimor-apercu-sha256:");

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString overflowFolder()
{
    return cacheRoot() + QStringLiteral("/palimor/apercu");
}

// A folder that exists when this returns true. Missing folders are made 0700, as the XDG base
// directory rules ask of folders created under the user's cache; with `ours`, an existing folder
// that belongs to this user is closed to everyone else as well.
bool privateFolder(const QString& path, bool ours)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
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
    if (parent == path || !privateFolder(parent, false))
        return false;
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // The umask may have taken more away than asked, the owner's own bits included.
    if (ours)
        ::chmod(name.constData(), 0700);
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The cached values are renderings of the first page of the user's backgrounds (filled-in forms,
// contracts): like the freedesktop thumbnail cache, they are the user's alone. Both folders of
// ours are 0700, and tightened when an earlier version left them open; the files are 0600.
bool makeOverflowFolder()
{
    const QString root = cacheRoot();
    return !root.isEmpty() && privateFolder(root, false) && privateFolder(root + QStringLiteral("/palimor"), true)
        && privateFolder(overflowFolder(), true);
}

std::optional<QString> overflowDigest(const QByteArray& value)
{
    if (!value.startsWith(kOverflowPrefix) || value.size() != kOverflowPrefix.size() + 64)
        return std::nullopt;
    const QByteArray digest = value.mid(kOverflowPrefix.size());
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return QString::fromLatin1(digest);
}

// The cached value named by a digest, not yet proved to have it.
std::optional<QByteArray> readOverflowUnproved(const QString& digest)
{
    QFile file(overflowFolder() + QLatin1Char('/') + digest);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 1 || file.size() > maxAttributeSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (qint64(bytes.size()) != file.size())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> readOverflow(const QString& digest)
{
    std::optional<QByteArray> bytes = readOverflowUnproved(digest);
    if (!bytes || Digest::sha256(*bytes) != digest)
        return std::nullopt;
    return bytes;
}

bool writeOverflow(const QString& url, const QByteArray& bytes)
{
    const QString digest = Digest::sha256(bytes);
    if (!makeOverflowFolder())
        return false;
    const QString path = overflowFolder() + QLatin1Char('/') + digest;
    const bool cached = readOverflow(digest).has_value();
    if (!cached) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(bytes) != bytes.size() || !file.commit())
            return false;
    }
    if (FileServices::setExtendedAttribute(url, nomAttribut(), kOverflowPrefix + digest.toLatin1()))
        return true;
    if (!cached)
        QFile::remove(path);
    return false;
}

} // namespace

namespace {

// The attribute's value, or the cached value it names together with the digest that value must
// have: checking that digest is left to the caller.
struct StoredValue {
    QByteArray bytes;
    std::optional<QString> digestToProve;

    bool proved() const { return !digestToProve || Digest::sha256(bytes) == *digestToProve; }
};

std::optional<StoredValue> readStoredValue(const QString& url)
{
    if (url.isEmpty())
        return std::nullopt;
    const std::optional<qsizetype> size = FileServices::extendedAttributeSize(url, nomAttribut());
    if (!size || *size < 1 || *size > maxAttributeSize)
        return std::nullopt;
    std::optional<QByteArray> value = FileServices::extendedAttribute(url, nomAttribut(), *size);
    if (!value || value->size() != *size)
        return std::nullopt;
    if (std::optional<QString> digest = overflowDigest(*value)) {
        std::optional<QByteArray> cached = readOverflowUnproved(*digest);
        if (!cached)
            return std::nullopt;
        return StoredValue{std::move(*cached), std::move(digest)};
    }
    return StoredValue{std::move(*value), std::nullopt};
}

} // namespace

std::optional<QByteArray> readAttribute(const QString& url)
{
    std::optional<StoredValue> value = readStoredValue(url);
    if (!value || !value->proved())
        return std::nullopt;
    return std::move(value->bytes);
}

bool writeAttribute(const QString& url, const QByteArray& bytes)
{
    if (url.isEmpty())
        return false;
    if (FileServices::setExtendedAttribute(url, nomAttribut(), bytes))
        return true;
    if (bytes.isEmpty() || bytes.size() > maxAttributeSize)
        return false;
    // Too large for this filesystem's attributes (or none at all, and then this fails too).
    return orNothing<bool>([&] { return writeOverflow(url, bytes); });
}

std::optional<Reference> readReference(const QString& url)
{
    const std::optional<QByteArray> bytes = readAttribute(url);
    if (!bytes)
        return std::nullopt;
    return decodeReference(*bytes);
}

std::optional<Reference> validReference(const QString& url)
{
    std::optional<Reference> reference = readReference(url);
    if (!reference)
        return std::nullopt;
    const std::optional<QByteArray> preview = thumbnail(url);
    if (!preview || Digest::sha256(*preview) != reference->vignette)
        return std::nullopt;
    return reference;
}

// Preparation during a replacement

void preparer(const QString& rebuilt, const QString& depuis, const QString& fond)
{
    orNothing<bool>([&] {
        std::optional<Reference> reference = validReference(depuis);
        if (!reference)
            reference = referenceFromBackups(depuis, fond);
        if (!reference)
            return false;
        const std::optional<QByteArray> encoded = encodeReference(*reference);
        return encoded && writeAttribute(rebuilt, *encoded);
    });
}

std::optional<Reference> referenceFromBackups(const QString& original, const QString& fond)
{
    return orNothing<std::optional<Reference>>([&]() -> std::optional<Reference> {
        const std::optional<QByteArray> preview = thumbnail(original);
        if (!preview)
            return std::nullopt;
        const QString digest = Digest::sha256(*preview);

        // The oldest backup that still holds the current preview: its background is the one the
        // preview shows.
        QString source = original;
        for (const BackupInfo& backup : BackupManager::existingBackups(original)) {
            const std::optional<QByteArray> backupPreview = thumbnail(backup.url);
            if (backupPreview && Digest::sha256(*backupPreview) == digest) {
                source = backup.url;
                break;
            }
        }

        if (std::optional<Reference> reference = validReference(source))
            return reference;
        return buildReference(source, fond);
    });
}

std::optional<Reference> buildReference(const QString& source, const QString& fond)
{
    return orNothing<std::optional<Reference>>([&]() -> std::optional<Reference> {
        const std::optional<QByteArray> previewBytes = thumbnail(source);
        if (!previewBytes)
            return std::nullopt;
        const QImage preview = decodeImage(*previewBytes);
        if (preview.isNull())
            return std::nullopt;
        const int width = preview.width();
        const int height = preview.height();

        const std::optional<QStringList> attachments = attachmentFilePaths(source);
        if (!attachments)
            return std::nullopt;
        QStringList candidates;
        if (attachments->contains(fond))
            candidates.append(fond);
        for (const QString& path : *attachments) {
            if (!candidates.contains(path))
                candidates.append(path);
        }

        const std::optional<QByteArray> previewPixels = pixelBytes(preview, width, height);
        if (!previewPixels)
            return std::nullopt;

        for (const QString& candidate : std::as_const(candidates)) {
            std::optional<QByteArray> pdf = entry(candidate, source);
            if (!pdf || !pdf->startsWith(GoodNotesArchive::pdfMagic))
                continue;
            // Opened once for both questions, and handed over whole: a background is large.
            const std::unique_ptr<PdfDocument> document = PdfDocument::fromData(std::move(*pdf));
            if (!firstPageAspectMatches(document.get(), width, height))
                continue;
            const QImage rendering = renderFirstPageOf(document.get(), width, height);
            if (rendering.isNull())
                continue;
            const std::optional<QByteArray> renderingPixels = pixelBytes(rendering, width, height);
            if (!renderingPixels || !backgroundMatchesThumbnail(*renderingPixels, *previewPixels))
                continue;
            std::optional<QByteArray> png = pngData(rendering);
            if (!png)
                continue;
            Reference reference;
            reference.version = 1;
            reference.vignette = Digest::sha256(*previewBytes);
            reference.fond = candidate;
            reference.rendu = std::move(*png);
            return reference;
        }
        return std::nullopt;
    });
}

// Pages and pixels

bool aspectMatches(const QByteArray& pdf, int width, int height)
{
    return firstPageAspectMatches(PdfDocument::fromData(pdf).get(), width, height);
}

QImage renderFirstPage(const QByteArray& pdf, int width, int height)
{
    return renderFirstPageOf(PdfDocument::fromData(pdf).get(), width, height);
}

std::optional<QByteArray> pixelBytes(const QImage& image, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImage source = image;
    // Buffers hold sRGB values; an image tagged with another colour space is converted first.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace::SRgb);

    const qsizetype rowBytes = qsizetype(width) * 4;
    QByteArray pixels;
    if (source.width() == width && source.height() == height && !source.hasAlphaChannel()) {
        // Opaque and already the right size: drawing over white would change nothing, so the
        // pixels are copied over directly (the common case: previews and renderings).
        if (source.format() != QImage::Format_RGBX8888 && source.format() != QImage::Format_RGB32)
            source = source.convertToFormat(QImage::Format_RGBX8888);
        if (source.isNull())
            return std::nullopt;
        pixels = QByteArray(rowBytes * height, Qt::Uninitialized);
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<uchar*>(pixels.data()) + rowBytes * y;
            if (source.format() == QImage::Format_RGBX8888) {
                std::memcpy(out, source.constScanLine(y), size_t(rowBytes));
                continue;
            }
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 4) {
                out[0] = uchar(qRed(in[x]));
                out[1] = uchar(qGreen(in[x]));
                out[2] = uchar(qBlue(in[x]));
                out[3] = 0xff;
            }
        }
        return pixels;
    }

    QImage canvas(width, height, QImage::Format_RGBX8888);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::white);
    if (!source.isNull()) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), source);
    }
    pixels = QByteArray(rowBytes * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + rowBytes * y, canvas.constScanLine(y), size_t(rowBytes));
    return pixels;
}

bool backgroundMatchesThumbnail(const QByteArray& rendering, const QByteArray& preview)
{
    if (rendering.isEmpty())
        return false;
    const qsizetype length = std::min(rendering.size(), preview.size());
    const auto* ours = reinterpret_cast<const uchar*>(rendering.constData());
    const auto* theirs = reinterpret_cast<const uchar*>(preview.constData());
    qint64 dark = 0;
    qint64 light = 0;
    for (qsizetype p = 0; p + 4 <= length; p += 4) {
        if (luminance(ours + p) > 127'999)
            continue;
        ++dark;
        if (luminance(theirs + p) > 200'999)
            ++light;
    }
    if (dark < 200)
        return false;
    return double(light) / double(dark) <= 0.08;
}

std::optional<QByteArray> pngData(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // A rendering is written with every replacement and read back for every thumbnail and
    // preview of the document. Unfiltered rows at the fastest deflate level make a PNG about
    // four times larger (a page is mostly flat paper: still tens of KB) that is written five
    // times and read twice as fast as with the adaptive filters of a general-purpose writer.
    if (std::optional<QByteArray> fast = PngEncoding::encode(image))
        return fast;
    // An image in another colour space keeps its profile through the general writer.
    QuietImageIO quiet;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Recomposition

namespace {

// The document's reference when it describes exactly these preview bytes.
std::optional<Reference> referenceFor(const QString& url, const QByteArray& previewBytes)
{
    std::optional<Reference> reference = readReference(url);
    if (!reference || Digest::sha256(previewBytes) != reference->vignette)
        return std::nullopt;
    return reference;
}

// Width and height that encoded image bytes announce in their header, without decoding them:
// nothing when the bytes cannot be decoded at all, an invalid size when the format does not say.
std::optional<QSize> announcedSize(const QByteArray& bytes)
{
    EncodedImage source(bytes);
    if (!source.readable())
        return std::nullopt;
    return source.reader().size();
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

// The current background's first page. Its entry is read and the document opened on a thread
// of their own from the moment the reference names it, while the caller is still reading and
// checking the preview that says at what size to draw it; reading the entry (megabytes, for a
// background with pictures) is then no longer on the way to the thumbnail.
class CurrentBackground {
public:
    struct Sizes {
        QSize size;
        QSize shownSize;
    };

    CurrentBackground(const QString& url, const QString& fond)
    {
        m_rendering = inParallel([url, fond, sizes = m_sizes.get_future()]() mutable -> QImage {
            std::optional<QByteArray> pdf = entry(fond, url);
            if (!pdf)
                return {};
            const std::unique_ptr<PdfDocument> document = PdfDocument::fromData(std::move(*pdf));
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
    // With a reference, the current background is read and opened at once, and its rendering
    // and the old rendering's decoding start as soon as the preview's header says at what size,
    // while the preview decodes and, beside it, the digests that make the reference apply (the
    // cached value's, the preview's) are checked: a reference that does not apply costs no more
    // than that work, thrown away. A rendu that cannot match the preview is known before
    // anything is rendered.
    const std::optional<StoredValue> stored = readStoredValue(url);
    std::optional<Reference> reference = stored ? decodeReference(stored->bytes) : std::nullopt;
    std::optional<CurrentBackground> current;
    if (reference)
        current.emplace(url, reference->fond);
    const std::optional<QByteArray> bytes = thumbnail(url);
    if (!bytes)
        return {};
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
    std::future<bool> applies;
    if (reference) {
        applies = inParallel([stored = *stored, preview = *bytes, vignette = reference->vignette] {
            return stored.proved() && Digest::sha256(preview) == vignette;
        });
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
        current.reset();
        current.emplace(url, reference->fond);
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
        CurrentBackground current(url, reference->fond);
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
