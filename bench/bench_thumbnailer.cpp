// palimor-thumbnailer on replaced documents (replaced through the replacement service, so that
// the thumbnail is a recomposition), against pdftoppm rendering the new background's first page
// to a PNG of the same size, as the desktop does for a PDF. Both are whole processes, run in
// turns; medians are compared, and the peak resident memory of each process is taken from the
// kernel (wait4) and the largest of the rounds reported.
//
// Two documents:
// - light: a form of rules and boxes (612 × 816 pt; a 5 MB photo on page 2), preview 1536 × 2048,
//   about 1 MB of JPEG. Start-up and the preview's decoding dominate.
// - heavy: an A4 form of a few thousand vector strokes with a photo on page 1 (about 1.5 MB of
//   PDF), preview 1536 × 2172, about 1.5 MB of JPEG. The rendering dominates.
// Two more measurements bound the thumbnailer from below: the program given no document
// (start-up), and the light document before its replacement (the stored preview alone).
//
// Usage: bench_thumbnailer [--rounds N] [folder]     (default: 15 rounds, the temporary folder)

#include "BenchSupport.h"

#include "ApercuSupport.h"
#include "ArchiveFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/ReplacementService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr int kSize = 256;
constexpr double kMemoryLimit = 48;
const QString kBackground = QStringLiteral("attachments/9D4E2F10-5A6B-4C7D-8E9F-0A1B2C3D4E5F");

struct Case {
    QString name;
    QString document;     // replaced: its thumbnail is a recomposition
    QString untouched;    // the same document before the replacement
    QString background;   // the new background as a PDF file
    QSize thumbnail;      // what the thumbnailer must write
    Samples ours, theirs;
    double oursPeak = 0, theirsPeak = 0;
};

Case makeCase(QTemporaryDir& dir, const QString& name, const QByteArray& before, const QByteArray& after,
              QSize previewSize, qsizetype previewBytes, int pages)
{
    Case c;
    c.name = name;
    const QByteArray preview = previewOf(before, previewSize, previewBytes);
    c.document = dir.filePath(name + QStringLiteral(".goodnotes"));
    {
        using namespace ArchiveFixtures;
        QList<Entry> entries{directory(QStringLiteral("attachments/")), file(kBackground, before),
                             directory(QStringLiteral("notes/"))};
        for (int page = 1; page <= pages; ++page)
            entries.append(file(QStringLiteral("notes/6C1F0B2A-page-%1").arg(page), QByteArray("strokes ").repeated(4000)));
        entries.append(file(QStringLiteral("thumbnail.jpg"), preview, false));
        entries.append(file(QStringLiteral("index.notes.pb"), QByteArray("\x0a\x10", 2) + "6C1F0B2A-page-1"));
        if (!write(c.document, entries))
            die(QStringLiteral("cannot write the document"));
    }
    // The document as GoodNotes left it, kept aside before the replacement changes it.
    c.untouched = dir.filePath(name + QStringLiteral("-avant.goodnotes"));
    if (!QFile::copy(c.document, c.untouched))
        die(QStringLiteral("cannot copy the document"));
    const ReplacementResult replaced = ReplacementService::replace(QUuid::createUuid(), c.document, kBackground, after, pages);
    if (!replaced.estSucces())
        die(QStringLiteral("the replacement failed: ") + replaced.messageErreur().value_or(QString()));
    if (!ApercuFinder::estRecompose(c.document))
        die(QStringLiteral("the document's thumbnail is not recomposed (no preview reference could be kept "
                           "beside it on this filesystem)"));
    c.background = dir.filePath(name + QStringLiteral("-background.pdf"));
    QFile file(c.background);
    if (!file.open(QIODevice::WriteOnly) || file.write(after) != after.size())
        die(QStringLiteral("cannot write ") + c.background);
    const double scale = std::min(double(kSize) / previewSize.width(), double(kSize) / previewSize.height());
    c.thumbnail = QSize(int(previewSize.width() * scale), int(previewSize.height() * scale));
    std::printf("%s: preview %dx%d, %.2f MB JPEG; background %.2f MB PDF\n", qPrintable(name), previewSize.width(),
                previewSize.height(), preview.size() / 1e6, after.size() / 1e6);
    return c;
}

void measureInto(Samples& samples, double& peak, const QString& program, const QStringList& arguments, int exitCode = 0)
{
    const Run run = runMeasured(program, arguments, exitCode);
    samples.times.append(run.milliseconds);
    peak = std::max(peak, run.peakMegabytes);
}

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

    Case light = makeCase(dir, QStringLiteral("light"), formPdf(5'000'000, 0), formPdf(5'000'000, 1), QSize(1536, 2048),
                          1000 * 1000, 2);
    Case heavy = makeCase(dir, QStringLiteral("heavy"), heavyFormPdf(1'400'000, 0), heavyFormPdf(1'400'000, 1),
                          QSize(1536, 2172), 1500 * 1000, 1);
    const QString ours = dir.filePath(QStringLiteral("thumbnail.png"));
    const QString theirs = dir.filePath(QStringLiteral("page"));
    const QString size = QString::number(kSize);

    Samples starting, storedOnly;
    double startingPeak = 0, storedPeak = 0;
    QList<std::function<void()>> measurements{
        // The same program given nothing to do: what starting it costs (loading Qt and poppler).
        [&] { measureInto(starting, startingPeak, thumbnailer, {QStringLiteral("-s"), size, dir.filePath(QStringLiteral("absent")), ours}, 1); },
        [&] { measureInto(storedOnly, storedPeak, thumbnailer, {QStringLiteral("-s"), size, light.untouched, ours}); },
    };
    for (Case* c : {&light, &heavy}) {
        measurements.append([&, c] {
            measureInto(c->ours, c->oursPeak, thumbnailer, {QStringLiteral("-s"), size, c->document, ours});
            const QImage thumbnail(ours);
            if (thumbnail.size() != c->thumbnail)
                die(QStringLiteral("unexpected thumbnail of %1x%2").arg(thumbnail.width()).arg(thumbnail.height()));
        });
        measurements.append([&, c] {
            measureInto(c->theirs, c->theirsPeak, pdftoppm,
                        {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-scale-to"), size,
                         c->background, theirs});
        });
    }
    interleave(rounds, measurements);

    std::printf("%d rounds                                            median   fastest   peak memory\n", rounds);
    for (const Case* c : {&light, &heavy}) {
        const QByteArray name = c->name.toUtf8();
        printTiming(("palimor-thumbnailer -s 256, " + name).constData(), c->ours);
        std::printf("  %44s %29.1f MB\n", "", c->oursPeak);
        printTiming(("pdftoppm -png -singlefile -scale-to 256, " + name).constData(), c->theirs);
        std::printf("  %44s %29.1f MB\n", "", c->theirsPeak);
    }
    // How far the thumbnail is from the full recomposition scaled to the thumbnail's size.
    for (const Case* c : {&light, &heavy}) {
        const QImage thumbnail = ApercuFinder::scaledImage(c->document, QSizeF(kSize, kSize)).image;
        const QImage full = ApercuFinder::image(c->document)
                                .scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const ApercuSupport::PixelDifference d = ApercuSupport::difference(thumbnail, full);
        std::printf("  picture, %s: %.2f levels from the full recomposition scaled down (%.2f %% of pixels far)\n",
                    qPrintable(c->name), d.mean, d.farShare * 100);
    }
    printTiming("palimor-thumbnailer, no document (start-up)", starting);
    printTiming("palimor-thumbnailer, light, not replaced", storedOnly);
    printRatio("palimor-thumbnailer / pdftoppm, heavy page", heavy.ours.median() / heavy.theirs.median(), 1.5);
    printRatio("palimor-thumbnailer / pdftoppm, light page", light.ours.median() / light.theirs.median(), 3.0);
    printMemory("palimor-thumbnailer peak, heavy page", heavy.oursPeak, kMemoryLimit);
    printMemory("palimor-thumbnailer peak, light page", light.oursPeak, kMemoryLimit);
    std::printf("  for comparison: pdftoppm peak %.1f MB (heavy), %.1f MB (light)\n", heavy.theirsPeak, light.theirsPeak);
    std::printf("  for comparison: start-up alone / pdftoppm light = %.2f (peak %.1f MB)\n",
                starting.median() / light.theirs.median(), startingPeak);
    std::printf("  for comparison: stored preview only / pdftoppm light = %.2f (peak %.1f MB)\n",
                storedOnly.median() / light.theirs.median(), storedPeak);
    return 0;
}
