#include "ThumbnailProvider.h"

#include "palimor/ApercuFinder.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace palimor {

QImage ThumbnailReply::render() const
{
    if (contextSize.isEmpty() || !drawingBlock)
        return QImage();
    QImage canvas(contextSize, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return QImage();
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const bool drawn = drawingBlock(painter);
    painter.end();
    return drawn ? canvas : QImage();
}

void ThumbnailProvider::provideThumbnail(const ThumbnailRequest& request, const Completion& completion) const
{
    // The document's picture; for a small thumbnail it comes decoded and recomposed at a
    // fraction of its size, which is all the drawing below keeps of it anyway.
    const ApercuFinder::ScaledPicture found = ApercuFinder::scaledImage(request.fileURL, request.maximumSize);
    const QImage picture = found.image;
    if (picture.isNull() || found.fullSize.width() <= 0 || found.fullSize.height() <= 0) {
        completion(std::nullopt, std::nullopt);
        return;
    }

    const double w = found.fullSize.width();
    const double h = found.fullSize.height();
    // Fit inside the maximum size, enlarging small pictures too.
    const double scale = std::min(request.maximumSize.height() / h, request.maximumSize.width() / w);
    const QSize context(int(std::floor(w * scale)), int(std::floor(h * scale)));

    ThumbnailReply reply;
    reply.contextSize = context;
    reply.drawingBlock = [picture, context](QPainter& painter) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(QPoint(0, 0), context), picture);
        return true;
    };
    completion(reply, std::nullopt);
}

} // namespace palimor
