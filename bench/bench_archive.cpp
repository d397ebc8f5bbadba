// Reading, rebuilding, verifying and replacing a large document (about 200 MB: a few thousand
// note entries, a 20 MB PDF background, a JPEG preview), against what a user would do by hand
// with the usual tools on the same archive: `cp`, `unzip -t`, and `unzip` followed by `zip -r`.
// Every measurement runs once per round, rounds interleaved; medians are compared.
//
// Usage: bench_archive [--rounds N] [folder]     (default: 5 rounds, the temporary folder)
//        bench_archive --rebuild-verify DOCUMENT ENTRY PDF INTO PAGES
//            (the child whose peak memory is measured: one rebuild and one verification)

#include "BenchSupport.h"

#include "ArchiveFixtures.h"

#include "palimor/ArchiveVerifier.h"
#include "palimor/BackgroundReplacer.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/ReplacementService.h"

#include "ReplacementHooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr int kPages = 2;
const QString kBackground = QStringLiteral("attachments/3F2A8C41-7B9E-4D10-A5E6-0C1D2E3F4A5B");

QString uuidName(QRandomGenerator& random)
{
    QByteArray bytes(16, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

void appendVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.append(char(value));
}

// A page of handwriting as a note entry holds it: protocol-buffer records, one per stroke,
// with a colour, a width, a time and the pen's points as floats following the hand. The
// structure compresses well, the low bits of the coordinates and pressures do not.
QByteArray noteContent(QRandomGenerator& random, qsizetype size)
{
    static const quint32 palette[] = {0xff1a1a1a, 0xff1e3fa0, 0xffc0392b, 0xff27ae60};
    QByteArray out;
    out.reserve(size + 4096);
    double time = 7.2e8 + random.bounded(1e7);
    while (out.size() < size) {
        QByteArray stroke;
        stroke.append('\x0d');
        const quint32 colour = palette[random.bounded(4)];
        stroke.append(reinterpret_cast<const char*>(&colour), 4);
        stroke.append('\x15');
        const float width = 1.5f + 0.5f * float(random.bounded(4));
        stroke.append(reinterpret_cast<const char*>(&width), 4);
        stroke.append('\x19');
        time += random.bounded(4.0);
        stroke.append(reinterpret_cast<const char*>(&time), 8);
        float x = float(random.bounded(600.0));
        float y = float(random.bounded(800.0));
        const int points = 20 + int(random.bounded(200));
        QByteArray path;
        for (int i = 0; i < points; ++i) {
            x += float(random.bounded(3.0) - 1.0);
            y += float(random.bounded(2.0) - 0.6);
            const float pressure = 0.4f + float(random.bounded(0.2));
            path.append(reinterpret_cast<const char*>(&x), 4);
            path.append(reinterpret_cast<const char*>(&y), 4);
            path.append(reinterpret_cast<const char*>(&pressure), 4);
        }
        stroke.append('\x22');
        appendVarint(stroke, quint64(path.size()));
        stroke.append(path);
        out.append('\x0a');
        appendVarint(out, quint64(stroke.size()));
        out.append(stroke);
    }
    out.truncate(size);
    return out;
}

// Recognised words of a page, as the search index keeps them: plain, repetitive text.
QByteArray searchContent(QRandomGenerator& random, qsizetype size)
{
    static const char* words[] = {"réunion", "projet", "budget", "calendrier", "équipe", "note", "page",
                                  "client", "livraison", "révision", "schéma", "question", "réponse"};
    QByteArray out;
    while (out.size() < size) {
        out.append(words[random.bounded(13)]);
        out.append(random.bounded(9) == 0 ? '\n' : ' ');
    }
    out.truncate(size);
    return out;
}

struct Document {
    QList<ArchiveFixtures::Entry> entries;
    qsizetype largestEntry = 0;
    qint64 contentBytes = 0;
};

Document makeDocument(const QByteArray& background)
{
    using namespace ArchiveFixtures;
    QRandomGenerator random(20240301);
    Document document;
    const QByteArray preview = previewOf(background, QSize(1536, 2048), 1000 * 1000);
    const int notes = 3500;
    QList<Entry>& entries = document.entries;
    entries.append(directory(QStringLiteral("attachments/")));
    entries.append(file(kBackground, background));
    entries.append(directory(QStringLiteral("notes/")));
    QStringList pages;
    for (int i = 0; i < notes; ++i) {
        pages.append(uuidName(random));
        // Most pages hold a little writing, a few hold a lot: 8 KB to about 170 KB.
        const qsizetype size = qsizetype(8192 * std::pow(21.0, random.bounded(1.0)));
        entries.append(file(QStringLiteral("notes/") + pages.constLast(), noteContent(random, size)));
    }
    entries.append(directory(QStringLiteral("search/")));
    for (const QString& page : std::as_const(pages))
        entries.append(file(QStringLiteral("search/") + page, searchContent(random, 1024 + random.bounded(6144))));
    entries.append(file(QStringLiteral("thumbnail.jpg"), preview, false));
    QByteArray index;
    for (const QString& page : std::as_const(pages))
        index += "\x0a\x24" + page.toLatin1();
    entries.append(file(QStringLiteral("index.notes.pb"), index));
    entries.append(file(QStringLiteral("index.attachments.pb"), "\x0a\x24" + kBackground.mid(12).toLatin1()));
    entries.append(file(QStringLiteral("schema.pb"), QByteArray("\x08\x04", 2)));
    for (const Entry& entry : std::as_const(entries)) {
        document.largestEntry = std::max(document.largestEntry, entry.content.size());
        document.contentBytes += entry.content.size();
    }
    return document;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        die(QStringLiteral("cannot write ") + path);
}

// Peak resident memory of this process since it started, in bytes: VmHWM, the high-water mark
// of its own address space. (getrusage's ru_maxrss would not do here: a process started from
// this large benchmark inherits the benchmark's peak through fork and exec.)
qint64 ownPeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong() * 1024;
    }
    return -1;
}

// The child process: one rebuild and one verification, as the replacement runs them; prints
// its peak memory.
int rebuildAndVerify(char** argv)
{
    const QString document = QFile::decodeName(argv[0]);
    const QString entry = QString::fromUtf8(argv[1]);
    const QByteArray pdf = readFile(QFile::decodeName(argv[2]));
    const QString into = QFile::decodeName(argv[3]);
    try {
        BackgroundReplacer::SourceDigests read;
        BackgroundReplacer::rebuild(document, entry, pdf, into, read);
        ArchiveVerifier::verify(into, document, entry, pdf, std::atoi(argv[4]), read);
    } catch (const GoodNotesError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.errorDescription()));
        return 1;
    }
    std::printf("%lld\n", qlonglong(ownPeakMemory()));
    return 0;
}

// Peak resident memory, in bytes, of a fresh process of this program doing one rebuild and
// one verification.
qint64 peakMemoryOfRebuildAndVerify(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--rebuild-verify")} + arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        die(QStringLiteral("the rebuild and verification in the child process failed"));
    const qint64 peak = child.readAllStandardOutput().trimmed().toLongLong();
    if (peak <= 0)
        die(QStringLiteral("the child process could not read its peak memory"));
    return peak;
}

void removeAll(const QString& path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}


// Where a replacement spends its time: the service announces the start and the end of each of
// its steps, and the time between two announcements goes to the step running then (or to
// "other" between steps: the lock, the writability test).
struct ReplaceSteps {
    struct Step {
        int number;
        const char* name;
    };
    static constexpr Step steps[] = {
        {4, "rebuild"},
        {5, "checks (six)"},
        {6, "backup copy (with its syncs)"},
        {7, "preview reference"},
        {8, "swap (attributes, syncs, rename)"},
        {2, "temporary folder"},
        {10, "clean-up"},
    };
    static constexpr int count = int(std::size(steps));

    QList<Samples> samples = QList<Samples>(count + 1); // the last one: everything else
    std::chrono::steady_clock::time_point begun;
    int running = -1;
    double within[count + 1] = {};

    void install()
    {
        ReplacementHooks::setHook([this](ReplacementHooks::Point point, int step, const QString&) {
            const auto now = std::chrono::steady_clock::now();
            if (point == ReplacementHooks::Point::stepBegins) {
                running = indexOf(step);
                begun = now;
            } else if (point == ReplacementHooks::Point::stepEnded && running >= 0 && indexOf(step) == running) {
                within[running] += std::chrono::duration<double, std::milli>(now - begun).count();
                running = -1;
            }
        });
    }
    static int indexOf(int number)
    {
        for (int i = 0; i < count; ++i) {
            if (steps[i].number == number)
                return i;
        }
        return -1;
    }
    // Ends one replacement that took `total` ms.
    void record(double total)
    {
        double known = 0;
        for (int i = 0; i < count; ++i) {
            samples[i].times.append(within[i]);
            known += within[i];
            within[i] = 0;
        }
        samples[count].times.append(std::max(0.0, total - known));
    }
    void print(const Samples& replace) const
    {
        std::printf("  replace, step by step (median of each step; share of the median replace):\n");
        for (int i = 0; i <= count; ++i) {
            const double median = samples[i].median();
            std::printf("    %-42s %9.1f ms  %5.1f %%\n", i < count ? steps[i].name : "other (lock, writability)",
                        median, 100.0 * median / replace.median());
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--rebuild-verify") == 0)
        return rebuildAndVerify(argv + 2);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Session session = startSession(app.arguments().mid(1), QStringLiteral("archive"), 5);
    const int rounds = session.rounds;
    QTemporaryDir& dir = *session.dir;

    const QString unzip = requireProgram(QStringLiteral("unzip"), QStringLiteral("unzip"));
    const QString zip = requireProgram(QStringLiteral("zip"), QStringLiteral("zip"));
    const QString cp = requireProgram(QStringLiteral("cp"), QStringLiteral("coreutils"));

    const QString doc = dir.filePath(QStringLiteral("Carnet.goodnotes"));
    const QString newPdfFile = dir.filePath(QStringLiteral("new.pdf"));
    qsizetype largestEntry = 0;
    const QByteArray newPdf = formPdf(20'000'000, 1);
    {
        const Document document = makeDocument(formPdf(20'000'000, 0));
        if (!ArchiveFixtures::write(doc, document.entries))
            die(QStringLiteral("cannot write the document"));
        largestEntry = std::max(document.largestEntry, newPdf.size());
        std::printf("document: %.1f MB archive, %lld entries, %.1f MB of content, largest entry %.1f MB\n",
                    QFileInfo(doc).size() / 1e6, qlonglong(document.entries.size()),
                    document.contentBytes / 1e6, largestEntry / 1e6);
        std::fflush(stdout);
    }
    writeFile(newPdfFile, newPdf);

    const QString rebuilt = dir.filePath(QStringLiteral("rebuilt.goodnotes"));
    const QString work = dir.filePath(QStringLiteral("work/Carnet.goodnotes"));
    const QString copy = dir.filePath(QStringLiteral("copy.goodnotes"));
    const QString extracted = dir.filePath(QStringLiteral("extracted"));
    const QString rezipped = dir.filePath(QStringLiteral("rezipped.zip"));
    QDir().mkpath(QFileInfo(work).path());

    Samples analyze, rebuild, verify, replace, copying, unzipping, zipping, testing;
    ReplaceSteps steps;
    const QList<std::function<void()>> measurements{
        [&] { timeInto(analyze, [&] { GoodNotesArchive::analyze(doc); }); },
        [&] {
            removeAll(rebuilt);
            BackgroundReplacer::SourceDigests read;
            timeInto(rebuild, [&] { BackgroundReplacer::rebuild(doc, kBackground, newPdf, rebuilt, read); });
            timeInto(verify, [&] { ArchiveVerifier::verify(rebuilt, doc, kBackground, newPdf, kPages, read); });
            removeAll(rebuilt);
        },
        [&] {
            // A fresh copy each round: the replacement finds no preview reference on it yet.
            for (const QString& name : QDir(QFileInfo(work).path()).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(QFileInfo(work).path() + QLatin1Char('/') + name);
            runOrDie(cp, {doc, work});
            bool replaced = false;
            steps.install();
            timeInto(replace, [&] {
                replaced = ReplacementService::replace(QUuid::createUuid(), work, kBackground, newPdf, kPages).estSucces();
            });
            ReplacementHooks::setHook({});
            steps.record(replace.times.constLast());
            if (!replaced)
                die(QStringLiteral("the replacement failed"));
        },
        [&] {
            timeInto(copying, [&] { runOrDie(cp, {doc, copy}); });
            removeAll(copy);
        },
        [&] {
            removeAll(extracted);
            removeAll(rezipped);
            timeInto(unzipping, [&] { runOrDie(unzip, {QStringLiteral("-q"), doc, QStringLiteral("-d"), extracted}); });
            timeInto(zipping, [&] { runOrDie(zip, {QStringLiteral("-q"), QStringLiteral("-r"), rezipped, QStringLiteral(".")}, extracted); });
            removeAll(extracted);
            removeAll(rezipped);
        },
        [&] { timeInto(testing, [&] { runOrDie(unzip, {QStringLiteral("-tq"), doc}); }); },
    };
    try {
        interleave(rounds, measurements);
    } catch (const GoodNotesError& error) {
        die(error.errorDescription());
    }

    Samples roundTrip;
    Samples rebuildVerify;
    for (int i = 0; i < rounds; ++i) {
        roundTrip.times.append(unzipping.times.at(i) + zipping.times.at(i));
        rebuildVerify.times.append(rebuild.times.at(i) + verify.times.at(i));
    }
    const qint64 peak = peakMemoryOfRebuildAndVerify({doc, kBackground, newPdfFile, rebuilt, QString::number(kPages)});
    const qint64 bound = 2 * qint64(largestEntry) + (qint64(64) << 20);

    std::printf("%d rounds                                            median   fastest\n", rounds);
    printTiming("GoodNotesArchive::analyze", analyze);
    printTiming("BackgroundReplacer::rebuild", rebuild);
    printTiming("ArchiveVerifier::verify", verify);
    printTiming("rebuild + verify", rebuildVerify);
    printTiming("ReplacementService::replace", replace);
    steps.print(replace);
    printTiming("cp", copying);
    printTiming("unzip -t", testing);
    printTiming("unzip", unzipping);
    printTiming("zip -r", zipping);
    printTiming("unzip + zip -r", roundTrip);
    std::printf("  peak memory of rebuild + verify (child process) %.1f MB; 2 x largest entry + 64 MB = %.1f MB\n",
                peak / 1048576.0, bound / 1048576.0);
    printRatio("(rebuild + verify) / (unzip + zip -r)", rebuildVerify.median() / roundTrip.median(), 0.25);
    printRatio("replace / (unzip + zip -r)", replace.median() / roundTrip.median(), 1.0 / 3.0);
    printRatio("(rebuild + verify) / unzip -t", rebuildVerify.median() / testing.median(), 0.60);
    printRatio("replace / unzip -t", replace.median() / testing.median(), 1.00);
    printRatio("rebuild+verify peak / (2 x largest + 64 MB)", double(peak) / double(bound), 1.0);
    std::printf("  for comparison: replace / cp = %.2f\n", replace.median() / copying.median());
    return 0;
}
