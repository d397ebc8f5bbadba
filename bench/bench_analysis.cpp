// Peak memory of analysing a document (GoodNotesArchive::analyze, what adding a document runs,
// for every document of a batch at once), each analysis in a process of its own, on three
// documents:
// - bomb: 4 MB whose PDF attachment inflates to 4 GB of zeros (an honest deflate bomb);
// - fast bomb: the same inflating to 1 GB, deflated at the fastest level (5 MB), a ratio some
//   real content reaches too: recognised by its zeros as it is read;
// - film: a 2 GB attachment that is not a PDF (2 MB stored), read through for its CRC, never held;
// - real: a 140 MB PDF background (image data, which the archive cannot shrink), beside notes.
// Each must stay under 400 MB, and the real document must still be measured whole.
//
// Usage: bench_analysis [--rounds N] [folder]     (default: 3 rounds, the temporary folder)
//        bench_analysis --analyze DOCUMENT        (the child: one analysis; prints what it found)

#include "BenchSupport.h"

#include "ArchiveFixtures.h"

#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr quint64 MB = 1 << 20;
constexpr double kMemoryLimit = 400;

// The child: one analysis. Exit status 0 with one line per attachment ("path size pdf pages"),
// 3 when the document is refused (its text on standard error).
int analyzeOne(const char* document)
{
    try {
        const GoodNotesArchive::Analysis analysis = GoodNotesArchive::analyze(QFile::decodeName(document));
        for (const AttachmentInfo& a : analysis.attachments)
            std::printf("%s %llu %d %d\n", qPrintable(a.path), static_cast<unsigned long long>(a.byteSize),
                        a.looksLikePDF ? 1 : 0, a.geometry ? a.geometry->pageCount : -1);
    } catch (const GoodNotesError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.errorDescription()));
        return 3;
    }
    return 0;
}

struct Case {
    const char* name = nullptr;
    QString document;
    int exitCode = 0;
    Samples times;
    double peak = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--analyze") == 0)
        return analyzeOne(argv[2]);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Session session = startSession(app.arguments().mid(1), QStringLiteral("analysis"), 3);
    QTemporaryDir& dir = *session.dir;
    namespace AF = ArchiveFixtures;

    std::printf("making the documents...\n");
    std::fflush(stdout);
    const QByteArray notes(64 * 1024, 'n');
    // Deflated as tightly as deflate goes: about a thousandfold.
    AF::Entry bomb = AF::file(QStringLiteral("attachments/5B1E7C20-BOMB"), "%PDF-1.7\n");
    bomb.zeros = 4096 * MB;
    bomb.level = 9;
    AF::Entry film = AF::file(QStringLiteral("attachments/5B1E7C20-FILM"), QByteArray("\0\0\0\x20" "ftypmp42", 12));
    film.zeros = 2048 * MB;
    film.level = 9;
    // The same bomb, smaller, deflated at the fastest level: about two hundredfold.
    AF::Entry fastBomb = bomb;
    fastBomb.zeros = 1024 * MB;
    fastBomb.level = 1;
    const QByteArray background = formPdf(qsizetype(140 * MB));

    const auto named = [&dir](const char* name, const char* file) {
        Case c;
        c.name = name;
        c.document = dir.filePath(QString::fromLatin1(file));
        return c;
    };
    QList<Case> cases{named("bomb: PDF inflating to 4 GB of zeros", "bomb.goodnotes"),
                      named("fast bomb: PDF inflating to 1 GB, level 1", "fast-bomb.goodnotes"),
                      named("film: 2 GB attachment, not a PDF", "film.goodnotes"),
                      named("real: 140 MB PDF background", "real.goodnotes")};
    const QList<QList<AF::Entry>> contents{
        {AF::file(QStringLiteral("notes/page-1"), notes), bomb},
        {AF::file(QStringLiteral("notes/page-1"), notes), fastBomb},
        {AF::file(QStringLiteral("notes/page-1"), notes), film},
        {AF::file(QStringLiteral("notes/page-1"), notes), AF::file(QStringLiteral("attachments/5B1E7C20-FOND"), background)}};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        if (!AF::write(cases[i].document, contents.at(i)))
            die(QStringLiteral("cannot write ") + cases[i].document);
    }

    const QString self = QCoreApplication::applicationFilePath();
    interleave(session.rounds, {[&] {
        for (Case& c : cases) {
            const Run run = runMeasured(self, {QStringLiteral("--analyze"), c.document}, c.exitCode);
            c.times.times.append(run.milliseconds);
            c.peak = std::max(c.peak, run.peakMegabytes);
        }
    }});

    std::printf("\nanalysis, each in a process of its own (median, fastest; the largest peak of the rounds)\n");
    for (const Case& c : cases) {
        std::printf("  %-44s %.1f MB stored\n", c.name, QFileInfo(c.document).size() / 1e6);
        printTiming("    time", c.times);
    }
    // The real document's background measured whole, as before: its two pages.
    const GoodNotesArchive::Analysis real = GoodNotesArchive::analyze(cases.constLast().document);
    const std::optional<PDFGeometry>& geometry = real.attachments.constFirst().geometry;
    if (!geometry || geometry->pageCount != 2)
        die(QStringLiteral("the real document's background was not measured"));
    std::printf("  real document: %d pages measured, the first %s\n", geometry->pageCount,
                qPrintable(geometry->formatLabel()));

    for (const Case& c : cases)
        printMemory((QByteArray("analysis peak, ") + c.name).constData(), c.peak, kMemoryLimit);
    return 0;
}
