#include "palimor/PdfDocument.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

namespace palimor {

namespace {

// The system writes no log: poppler's own warnings about damaged files go nowhere.
void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

QRectF toRect(const poppler::rectf& r)
{
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

int rotationDegrees(poppler::page::orientation_enum orientation)
{
    switch (orientation) {
    case poppler::page::landscape:
        return 90;
    case poppler::page::upside_down:
        return 180;
    case poppler::page::seascape:
        return 270;
    case poppler::page::portrait:
        break;
    }
    return 0;
}

} // namespace

struct PdfDocument::Impl {
    // poppler reads straight from this buffer (empty for a document opened from a file) for
    // the document's whole life, so it is declared first and therefore outlives `doc`.
    QByteArray bytes;
    std::unique_ptr<poppler::document> doc;
    // One poppler document is not safe to use from two threads at once; separate
    // documents are.
    std::mutex mutex;
};

PdfDocument::PdfDocument(std::shared_ptr<Impl> impl)
    : d(std::move(impl))
{
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::fromData(QByteArray data)
{
    if (data.isEmpty() || data.size() > INT_MAX)
        return nullptr;
    silencePoppler();

    auto impl = std::make_shared<Impl>();
    impl->bytes = std::move(data);
    // A buffer of our own: the caller's array may wrap memory it frees or reuses
    // (QByteArray::fromRawData), which poppler would go on reading. An array handed over
    // with std::move is already ours, and is not copied.
    impl->bytes.detach();
    impl->doc.reset(poppler::document::load_from_raw_data(impl->bytes.constData(),
                                                          int(impl->bytes.size())));
    if (!impl->doc || impl->doc->is_locked())
        return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

std::unique_ptr<PdfDocument> PdfDocument::fromFile(int fd)
{
    // poppler opens files only by name: the descriptor's name in /proc, checked to be this
    // very file (a process without /proc mounted reads nothing rather than another file).
    struct stat held {};
    struct stat named {};
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_size == 0
        || ::stat(name.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return nullptr;
    silencePoppler();

    auto impl = std::make_shared<Impl>();
    impl->doc.reset(poppler::document::load_from_file(name));
    if (!impl->doc || impl->doc->is_locked())
        return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

int PdfDocument::pageCount() const
{
    std::lock_guard lock(d->mutex);
    return std::max(0, d->doc->pages());
}

std::optional<PdfPage> PdfDocument::page(int index) const
{
    std::lock_guard lock(d->mutex);
    if (index < 0 || index >= d->doc->pages())
        return std::nullopt;
    std::unique_ptr<poppler::page> p(d->doc->create_page(index));
    if (!p)
        return std::nullopt;
    return PdfPage(d, index, toRect(p->page_rect(poppler::media_box)),
                   toRect(p->page_rect(poppler::crop_box)), rotationDegrees(p->orientation()));
}

PdfPage::PdfPage(std::shared_ptr<PdfDocument::Impl> doc, int index, QRectF media, QRectF crop,
                 int rotation)
    : m_doc(std::move(doc))
    , m_index(index)
    , m_media(media)
    , m_crop(crop)
    , m_rotation(rotation)
{
}

QRectF PdfPage::mediaBox() const
{
    return m_media;
}

QRectF PdfPage::cropBox() const
{
    return m_crop;
}

int PdfPage::rotation() const
{
    return m_rotation;
}

namespace {

// Both poppler's bitmap and QImage index their rows with int byte offsets.
bool drawable(int width, int height)
{
    return width > 0 && height > 0 && qint64(width) * qint64(height) * 4 <= qint64(INT_MAX);
}

// The crop box's size as the page is shown, after its own rotation; nothing for an empty box.
std::optional<QSizeF> shownSize(const QRectF& crop, int rotation)
{
    const bool quarterTurn = rotation % 180 != 0;
    const QSizeF size = quarterTurn ? QSizeF(crop.height(), crop.width()) : crop.size();
    if (!(size.width() > 0) || !(size.height() > 0))
        return std::nullopt;
    return size;
}

// poppler's rendering of a page into a bitmap as close to width × height as it makes it, in
// the given format; called with the document's lock held.
poppler::image renderPage(poppler::document& doc, int index, int width, int height, const QSizeF& shown,
                          poppler::image::format_enum format, PdfPage::ThinLines thinLines)
{
    std::unique_ptr<poppler::page> p(doc.create_page(index));
    if (!p)
        return {};
    poppler::page_renderer renderer;
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(format);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    // Only a line whose path lies within one row or column of pixels is shaded: the sides of
    // a thin outlined box still come out a full pixel.
    if (thinLines == PdfPage::ThinLines::shaded)
        renderer.set_line_mode(poppler::page_renderer::line_shape);
    // poppler crops to the crop box and applies the page's own rotation; its x and y
    // resolutions apply to the output's axes, after rotation.
    return renderer.render_page(p.get(), 72.0 * width / shown.width(), 72.0 * height / shown.height());
}

} // namespace

QImage PdfPage::render(int width, int height, ThinLines thinLines) const
{
    if (!m_doc || !drawable(width, height))
        return {};
    const std::optional<QSizeF> shown = shownSize(m_crop, m_rotation);
    if (!shown)
        return {};

    QImage result;
    {
        std::lock_guard lock(m_doc->mutex);
        const poppler::image image =
            renderPage(*m_doc->doc, m_index, width, height, *shown, poppler::image::format_argb32, thinLines);
        if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
            return {};

        // argb32 is one native-endian 0xAARRGGBB word per pixel, which is QImage's RGB32;
        // converting makes the deep copy, so nothing refers to poppler's buffer afterwards.
        const QImage wrapped(reinterpret_cast<const uchar*>(image.const_data()), image.width(),
                             image.height(), image.bytes_per_row(), QImage::Format_RGB32);
        result = wrapped.convertToFormat(QImage::Format_RGBX8888);
    }
    if (result.isNull())
        return {};
    // poppler rounds the page size to whole pixels on its own; callers compare pixel
    // buffers of exactly width × height.
    if (result.size() != QSize(width, height))
        result = result.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

} // namespace palimor
