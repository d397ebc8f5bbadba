#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace palimor {

// What the file manager asks for: a document and the largest size it will show.
struct ThumbnailRequest {
    QString fileURL;
    QSizeF maximumSize;
};

// A thumbnail to draw later: the size of the drawing context, and the block that draws into a
// context of that size and says whether it succeeded.
struct ThumbnailReply {
    QSize contextSize;
    std::function<bool(QPainter&)> drawingBlock;

    // Runs the drawing block into a transparent image of the context size; null on failure.
    QImage render() const;
};

// The error a provider may report; this provider never reports one.
struct ThumbnailError {
    QString message;
};

class ThumbnailProvider {
public:
    using Completion = std::function<void(std::optional<ThumbnailReply>, std::optional<ThumbnailError>)>;

    // Calls the completion exactly once, before returning.
    void provideThumbnail(const ThumbnailRequest& request, const Completion& completion) const;
};

} // namespace palimor
