// palimor-thumbnailer on a typical document (a preview of about 1 MB of JPEG, a background of
// about 5 MB of PDF, replaced through the replacement service so that the thumbnail is a
// recomposition), against pdftoppm rendering the new background's first page to a PNG of the
// same size. Both are whole processes, run in turns; medians are compared.
//
// Two more measurements show what bounds the thumbnailer from below: the same program on the
// document as it was before the replacement (the stored preview decoded and scaled, nothing
// recomposed), and, in this process, the one rendering that recomposing the preview cannot do
// without: the new background's first page at the preview's own size.
//
// Usage: bench_thumbnailer [--rounds N] [folder]     (default: 15 rounds, the temporary folder)

#include "BenchSupport.h"

#include "ArchiveFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/PdfDocument.h"
#include "palimor/ReplacementService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr int kSize = 256;
const QString kBackground = QStringLiteral("attachments/9D4E2F10-5A6B-4C7D-8E9F-0A1B2C3D4E5F");

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Session session = startSession(app.arguments().mid(1), QStringLiteral("thumbnailer"), 15);
    const int rounds = session.rounds;
    QTemporaryDir& dir = *session.dir;

    const QString pdftoppm = requireProgram(QStringLiteral("pdftoppm"), QStringLiteral("poppler-utils"));
    const QString thumbnailer = QStringLiteral(PALIMOR_THUMBNAILER);

    const QByteArray before = formPdf(5'000'000, 0);
    const QByteArray after = formPdf(5'000'000, 1);
    const QByteArray preview = previewOf(before, QSize(1536, 2048), 1000 * 1000);
    const QString doc = dir.filePath(QStringLiteral("Formulaire.goodnotes"));
    {
        using namespace ArchiveFixtures;
        if (!write(doc, {directory(QStringLiteral("attachments/")), file(kBackground, before),
                         directory(QStringLiteral("notes/")),
                         file(QStringLiteral("notes/6C1F0B2A-page-1"), QByteArray("strokes ").repeated(4000)),
                         file(QStringLiteral("notes/6C1F0B2A-page-2"), QByteArray("strokes ").repeated(900)),
                         file(QStringLiteral("thumbnail.jpg"), preview, false),
                         file(QStringLiteral("index.notes.pb"), QByteArray("\x0a\x10", 2) + "6C1F0B2A-page-1")}))
            die(QStringLiteral("cannot write the document"));
    }
    // The document as GoodNotes left it, kept aside before the replacement changes it.
    const QString untouched = dir.filePath(QStringLiteral("Avant.goodnotes"));
    if (!QFile::copy(doc, untouched))
        die(QStringLiteral("cannot copy the document"));
    const ReplacementResult replaced = ReplacementService::replace(QUuid::createUuid(), doc, kBackground, after, 2);
    if (!replaced.estSucces())
        die(QStringLiteral("the replacement failed: ") + replaced.messageErreur().value_or(QString()));
    if (!ApercuFinder::estRecompose(doc))
        die(QStringLiteral("the document's thumbnail is not recomposed (no preview reference could be kept "
                           "beside it on this filesystem)"));
    const QString pdfFile = dir.filePath(QStringLiteral("background.pdf"));
    {
        QFile file(pdfFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(after) != after.size())
            die(QStringLiteral("cannot write ") + pdfFile);
    }
    std::printf("preview 1536x2048, %.2f MB JPEG; background %.2f MB PDF; thumbnails of %d px\n",
                preview.size() / 1e6, after.size() / 1e6, kSize);

    const QString ours = dir.filePath(QStringLiteral("thumbnail.png"));
    const QString theirs = dir.filePath(QStringLiteral("page"));
    const std::unique_ptr<PdfDocument> background = PdfDocument::fromData(after);
    if (!background || !background->page(0))
        die(QStringLiteral("cannot open the new background"));
    Samples thumbnailing, rendering, starting, storedOnly, fullRendering;
    interleave(rounds, {
        // The same program given nothing to do: what starting it costs (loading Qt and poppler).
        [&] {
            timeInto(starting, [&] {
                runOrDie(thumbnailer, {QStringLiteral("-s"), QString::number(kSize), dir.filePath(QStringLiteral("absent")), ours},
                         {}, 1);
            });
        },
        [&] { timeInto(thumbnailing, [&] { runOrDie(thumbnailer, {QStringLiteral("-s"), QString::number(kSize), doc, ours}); }); },
        [&] {
            timeInto(storedOnly, [&] {
                runOrDie(thumbnailer, {QStringLiteral("-s"), QString::number(kSize), untouched,
                                       dir.filePath(QStringLiteral("stored.png"))});
            });
        },
        [&] {
            timeInto(fullRendering, [&] {
                if (background->page(0)->render(1536, 2048).isNull())
                    die(QStringLiteral("cannot render the new background"));
            });
        },
        [&] {
            timeInto(rendering, [&] {
                runOrDie(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-scale-to"),
                                    QString::number(kSize), pdfFile, theirs});
            });
        },
    });
    const QImage thumbnail(ours);
    const QImage page(theirs + QStringLiteral(".png"));
    if (thumbnail.size() != QSize(192, 256) || page.isNull())
        die(QStringLiteral("unexpected output: thumbnail %1x%2").arg(thumbnail.width()).arg(thumbnail.height()));

    std::printf("%d rounds                                            median   fastest\n", rounds);
    printTiming("palimor-thumbnailer -s 256", thumbnailing);
    printTiming("pdftoppm -png -singlefile -scale-to 256", rendering);
    printTiming("palimor-thumbnailer, no document (start-up)", starting);
    printTiming("palimor-thumbnailer, not replaced", storedOnly);
    printTiming("first page at 1536x2048, in process", fullRendering);
    printRatio("palimor-thumbnailer / pdftoppm", thumbnailing.median() / rendering.median(), 1.5);
    std::printf("  for comparison: start-up alone / pdftoppm = %.2f\n", starting.median() / rendering.median());
    std::printf("  for comparison: stored preview only / pdftoppm = %.2f\n", storedOnly.median() / rendering.median());
    std::printf("  for comparison: the preview-sized rendering alone / pdftoppm = %.2f\n",
                fullRendering.median() / rendering.median());
    return 0;
}
