// Time of ApercuFinder::image on a document with a large preview (about 1 MB of JPEG) and a
// large background (about 20 MB of PDF), against rendering the same first page alone at the
// same size with pdftoppm (a whole process, as a user would run it), and, for comparison, with
// the library's own renderer in this process. Measurements run in turns; medians are compared.
//
// Usage: bench_apercu [--rounds N] [folder]     (default: 15 rounds, the temporary folder)

#include "BenchSupport.h"

#include "ArchiveFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/PdfDocument.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr int W = 1536;
constexpr int H = 2048;
const QString kFond = QStringLiteral("attachments/5E0C1D2B-FORM");

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Session session = startSession(app.arguments().mid(1), QStringLiteral("apercu"), 15);
    const int rounds = session.rounds;
    QTemporaryDir& dir = *session.dir;

    const QString pdftoppm = requireProgram(QStringLiteral("pdftoppm"), QStringLiteral("poppler-utils"));

    const QByteArray pdf = formPdf(20'000'000);
    const QByteArray preview = previewOf(pdf, QSize(W, H), 1000 * 1000);
    const QString document = dir.filePath(QStringLiteral("Bench.goodnotes"));
    const QString pdfFile = dir.filePath(QStringLiteral("background.pdf"));
    if (!ArchiveFixtures::write(document, {ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), preview, false),
                                           ArchiveFixtures::file(QStringLiteral("notes/0001"), "page"),
                                           ArchiveFixtures::file(kFond, pdf)}))
        die(QStringLiteral("cannot write the document"));
    {
        QFile file(pdfFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            die(QStringLiteral("cannot write ") + pdfFile);
    }
    std::printf("preview %dx%d, %.2f MB JPEG; background %.2f MB PDF\n", W, H, preview.size() / 1e6,
                pdf.size() / 1e6);

    // The reference a replacement would leave: image() then recomposes the preview.
    ApercuFinder::preparer(document, document, kFond);
    if (!ApercuFinder::estRecompose(document))
        die(QStringLiteral("the document's preview is not recomposed (no preview reference could be kept "
                           "beside it on this filesystem)"));

    const QString out = dir.filePath(QStringLiteral("page"));
    Samples image, renderOnly, external;
    interleave(rounds, {
        [&] {
            timeInto(image, [&] {
                if (ApercuFinder::image(document).size() != QSize(W, H))
                    die(QStringLiteral("ApercuFinder::image gave no picture"));
            });
        },
        [&] {
            timeInto(renderOnly, [&] {
                QFile file(pdfFile);
                file.open(QIODevice::ReadOnly);
                const std::unique_ptr<PdfDocument> doc = PdfDocument::fromData(file.readAll());
                if (!doc || doc->page(0)->render(W, H).isNull())
                    die(QStringLiteral("cannot render the background"));
            });
        },
        [&] {
            timeInto(external, [&] {
                runOrDie(pdftoppm, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                    QStringLiteral("-scale-to-x"), QString::number(W), QStringLiteral("-scale-to-y"),
                                    QString::number(H), QStringLiteral("-singlefile"), pdfFile, out});
            });
        },
    });

    std::printf("%d rounds                                            median   fastest\n", rounds);
    printTiming("ApercuFinder::image", image);
    printTiming("pdftoppm, first page", external);
    printTiming("first page alone, library renderer", renderOnly);
    printRatio("ApercuFinder::image / pdftoppm", image.median() / external.median(), 1.5);
    std::printf("  for comparison: ApercuFinder::image / library renderer alone = %.2f\n",
                image.median() / renderOnly.median());
    return 0;
}
