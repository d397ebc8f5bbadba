#pragma once

// Shared by the model's operations: background work and error conversion.

#include "AppModel.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/PDFGeometry.h"
#include "palimor/ReplacementService.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <unistd.h>

namespace palimor {

// One replacement, for a background task. The service reports its failures in the result;
// anything else it lets through (memory running out) becomes a failed result too, so that
// whoever waits for the result always gets one.
inline ReplacementResult replaceReportingEverything(const QUuid& id, const QString& url, const QString& entryPath,
                                                    const QByteArray& data, int pageCount)
{
    try {
        return ReplacementService::replace(id, url, entryPath, data, pageCount);
    } catch (...) {
        return ReplacementResult(id, url, ReplacementResult::Outcome::echec(asGoodNotesError(std::current_exception())));
    }
}

// A replacement's result and, when it succeeded, what the document then holds, measured in the
// same background task: the list shows the new background without analysing the archive again.
struct MeasuredReplacement {
    ReplacementResult result;
    // The document file's new size; nothing when it failed or the size cannot be read.
    std::optional<quint64> documentSize;
    // The new background's geometry, when the task was asked to measure it.
    std::optional<PDFGeometry> geometry;
};

inline MeasuredReplacement replaceAndMeasure(const QUuid& id, const QString& url, const QString& entryPath,
                                             const QByteArray& data, int pageCount, bool measureGeometry)
{
    MeasuredReplacement measured{replaceReportingEverything(id, url, entryPath, data, pageCount), std::nullopt,
                                 std::nullopt};
    if (!measured.result.estSucces())
        return measured;
    if (const std::optional<FileServices::Attributes> attributes = FileServices::attributesOfItem(url))
        measured.documentSize = attributes->size;
    if (measureGeometry)
        measured.geometry = PDFGeometry::fromData(data);
    return measured;
}

// Gives the record the background that now stands at `entryPath`, and the document's new size
// when it is known, so that its row and the warnings describe what the file holds.
inline void adoptNewBackground(GoodNotesDocument& document, const QString& entryPath, const QByteArray& data,
                               const std::optional<PDFGeometry>& geometry, std::optional<quint64> documentSize)
{
    for (AttachmentInfo& attachment : document.attachments) {
        if (attachment.path != entryPath)
            continue;
        // The rebuilt archive stores the bytes unchanged.
        attachment.byteSize = quint64(data.size());
        attachment.looksLikePDF = data.startsWith("%PDF-");
        attachment.geometry = geometry;
    }
    if (documentSize)
        document.byteSize = *documentSize;
}

// The bytes of an archive entry; nothing when they cannot be had, whatever the reason.
inline std::optional<QByteArray> attachmentData(const QString& entryPath, const QString& documentURL)
{
    try {
        return GoodNotesArchive::data(entryPath, documentURL);
    } catch (...) {
        return std::nullopt;
    }
}

// Writes all of `data` to an open file descriptor; 0, or the errno of the failure.
inline int writeAll(int fd, const QByteArray& data)
{
    const char* bytes = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(left));
        if (written < 0) {
            if (errno != EINTR)
                return errno;
            continue;
        }
        bytes += written;
        left -= written;
    }
    return 0;
}

// The future of an operation that ends in one of several continuations: whichever ends it
// calls finish(), or after() to finish once another future has. Dropped unfinished (a model
// going away), it ends cancelled.
class Completion {
public:
    Completion()
        : m_promise(std::make_shared<QPromise<void>>())
    {
        m_promise->start();
    }

    QFuture<void> future() const { return m_promise->future(); }
    void finish() const { m_promise->finish(); }
    void after(QObject* context, QFuture<void> other) const
    {
        other.then(context, [promise = m_promise] { promise->finish(); });
    }

private:
    std::shared_ptr<QPromise<void>> m_promise;
};

template <typename Work, typename Apply>
QFuture<void> AppModel::inBackground(Work work, Apply apply)
{
    using Result = std::optional<std::invoke_result_t<Work&>>;

    // The continuation is attached before the work can finish, so that it always arrives as an
    // event rather than inside this call.
    QPromise<Result> promise;
    QFuture<void> applied = promise.future().then(this, [apply = std::move(apply)](const Result& result) mutable {
        if (result)
            apply(*result);
    });
    promise.start();

    QFuture<void> task = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [closing = m_closing, work = std::move(work), promise = std::move(promise)]() mutable {
            // Skipped when the model went before the task got a thread.
            promise.addResult(*closing ? Result() : Result(work()));
            promise.finish();
        });

    m_backgroundWork.removeIf([](const QFuture<void>& running) { return running.isFinished(); });
    m_backgroundWork.append(task);
    return applied;
}

} // namespace palimor
