/*
 * Builds the inputs and tools for benchmarks: two generators of PDF backgrounds, a JPEG preview of
 * a PDF's first page with ink drawn over it, time samples, and helpers that run programs and print
 * results. formPdf and heavyFormPdf write raw content streams and hand the object list to
 * PdfFixtures::assemblePdf. previewOf renders through ApercuFinder, then adds grain and strokes
 * and encodes under a byte limit. timeInto appends milliseconds to a Samples, and interleave calls
 * the measurements round by round. Every failed check ends in die, which exits with status 1.
 * startSession must run first, since it creates the folder and points XDG_CACHE_HOME into it.
 */
#include "BenchSupport.h"

#include "PdfFixtures.h"
#include "palimor/ApercuFinder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace palimor::Bench {

QByteArray formPdf(qsizetype imageBytes, int variant)
{
    // Page 1: a band across the top, 30 rules and a box on every third row; the variant moves
    // the rules and the boxes and changes the band's colour.
    const int pitch = 24 + 2 * variant;
    QByteArray form = "0 0 0 rg\n";
    for (int row = 0; row < 30; ++row) {
        const int y = 760 - row * pitch;
        if (y < 40)
            break;
        // Each rule is a filled rectangle 532 points wide and 0.8 high, starting at x 40.
        form += "40 " + QByteArray::number(y) + " 532 0.8 re f\n";
        // Only one row in three gets a grey box, and the variant picks which rows and moves the
        // box 60 points right; the thin black bar at x 220 is drawn after resetting the fill to
        // black.
        if (row % 3 == variant % 3)
            form += "0.8 g " + QByteArray::number(40 + 60 * variant) + " " + QByteArray::number(y - 18)
                + " 160 16 re f 0 g 220 " + QByteArray::number(y - 18) + " 0.8 16 re f\n";
    }
    form += variant % 2 == 0 ? "0.08 0.16 0.47 rg" : "0.55 0.10 0.12 rg";
    // The band sits from 770 to 800, just above the first rule at 760.
    form += " 40 770 532 30 re f\n";

    // The noise image is square with three bytes per pixel; 3 000 000 requested bytes give a side
    // of 1000. Sizes below 3 bytes still give a 1 × 1 image.
    const int side = std::max(1, int(std::sqrt(double(imageBytes) / 3.0)));
    QByteArray samples(qsizetype(side) * side * 3, Qt::Uninitialized);
    // Seeding with the variant makes the same variant yield the same samples on every run.
    QRandomGenerator random(7 + quint32(variant));
    random.fillRange(reinterpret_cast<quint32*>(samples.data()), samples.size() / 4);

    // The n 0 R references point at the n-th entry of this list (page 2 shows object 7 as /Im), so
    // the order must be kept.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 816] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 816] /Contents 6 0 R "
        "/Resources << /XObject << /Im 7 0 R >> >> >>",
        "<< /Length " + QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
        "<< /Length 31 >>\nstream\nq 612 0 0 816 0 0 cm /Im Do Q\n\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height "
            + QByteArray::number(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length "
            + QByteArray::number(samples.size()) + " >>\nstream\n" + samples + "\nendstream",
    };
    return PdfFixtures::assemblePdf(objects);
}

QByteArray heavyFormPdf(qsizetype photoBytes, int variant)
{
    QRandomGenerator random(23 + quint32(variant));
    // Coordinates are written with one decimal, so 11.5 stays exact and curve points are rounded.
    const auto number = [](double value) { return QByteArray::number(value, 'f', 1); };
    QByteArray content = "0 0 0 RG 0.5 w\n";
    // A table of 60 rows and 6 columns, each cell ruled on its own as form generators write them.
    const double shift = 3.0 * variant;
    // 60 rows of 11.5 points stepping down from 790 minus the shift; with variant 0 the last row
    // starts at y 111.5.
    for (int row = 0; row < 60; ++row) {
        const double y = 790 - shift - row * 11.5;
        for (int column = 0; column < 6; ++column) {
            const double x = 36 + column * 87.0;
            // Each of the 360 cells gets its own rectangle and stroke, giving the renderer many
            // small paths.
            content += number(x) + " " + number(y) + " 87 11.5 re S\n";
        }
    }
    // About three thousand small curved marks in the cells, like the glyphs of printed text
    // drawn as outlines, in one of a few inks.
    const char* inks[] = {"0 0 0 RG", "0.1 0.2 0.5 RG", "0.5 0.1 0.1 RG"};
    for (int i = 0; i < 3000; ++i) {
        // Marks start anywhere in x 40 to 540 and y 100 to 790, so some fall outside the table.
        const double x = 40 + random.bounded(500.0);
        const double y = 100 + random.bounded(690.0);
        // The ink cycles through the three colours, offset by the variant; stroke widths range
        // from 0.3 to 1.2.
        content += QByteArray(inks[(i + variant) % 3]) + " " + number(0.3 + random.bounded(0.9)) + " w ";
        content += number(x) + " " + number(y) + " m ";
        for (int segment = 0; segment < 3; ++segment) {
            const double dx = random.bounded(8.0) - 2;
            const double dy = random.bounded(8.0) - 4;
            content += number(x + dx) + " " + number(y + dy + 3) + " " + number(x + dx + 2) + " " + number(y + dy - 3)
                + " " + number(x + dx + 4) + " " + number(y + dy) + " c ";
        }
        content += "S\n";
    }
    // The photo is drawn 200 × 150 points near the bottom, 20 points further left per variant.
    content += "q 200 0 0 150 " + number(360 - 20.0 * variant) + " 40 cm /Im Do Q\n";

    // The photo: soft gradients and shapes with a little grain, as a camera's JPEG would be.
    const int photoWidth = 1600;
    const int photoHeight = 1200;
    QImage photo(photoWidth, photoHeight, QImage::Format_RGB32);
    for (int y = 0; y < photoHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photoWidth; ++x) {
            // Grain is between −20 and 20. Green rises by 60 per variant, so variants differ in
            // colour and in their JPEG bytes.
            const int grain = int(random.bounded(41)) - 20;
            line[x] = qRgb(std::clamp(40 + x * 180 / photoWidth + grain, 0, 255),
                           std::clamp(90 + y * 120 / photoHeight + 60 * variant + grain, 0, 255),
                           std::clamp(200 - (x + y) * 150 / (photoWidth + photoHeight) + grain, 0, 255));
        }
    }
    QByteArray jpeg;
    // Quality steps down by 5 until the JPEG fits photoBytes; if even quality 30 is too large,
    // that encoding is kept anyway.
    for (int quality = 95; quality >= 30; quality -= 5) {
        jpeg.clear();
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", quality);
        if (jpeg.size() <= photoBytes)
            break;
    }

    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /XObject << /Im 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(photoWidth) + " /Height "
            + QByteArray::number(photoHeight) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length "
            + QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
    };
    return PdfFixtures::assemblePdf(objects);
}

QByteArray previewOf(const QByteArray& pdf, QSize size, qsizetype maxBytes)
{
    const int w = size.width();
    const int h = size.height();
    // Converted to RGB32 so each scan line can be read and written as QRgb values.
    QImage image = ApercuFinder::renderFirstPage(pdf, w, h).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        die(QStringLiteral("cannot render the background's first page"));
    // The fixed seed gives the same grain and strokes for the same PDF and size.
    QRandomGenerator random(11);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(random.bounded(13)) - 6;
            line[x] = qRgb(std::clamp(qRed(line[x]) + grain, 0, 255), std::clamp(qGreen(line[x]) + grain, 0, 255),
                           std::clamp(qBlue(line[x]) + grain, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is w/300 pixels wide but at least 1: 2 pixels at 768 wide, 5 at 1536.
    painter.setPen(QPen(QColor(10, 30, 160), std::max(1, w / 300)));
    for (int i = 0; i < 400; ++i) {
        const QPointF start(random.bounded(double(w)), random.bounded(double(h)));
        // Offsets are scaled by w/1536: at 1536 a stroke spans up to 60 pixels each way across and
        // 20 up or down, at 768 half that.
        painter.drawLine(start, start + QPointF((random.bounded(120.0) - 60) * w / 1536,
                                                (random.bounded(40.0) - 20) * w / 1536));
    }
    painter.end();
    QByteArray bytes;
    // Same shrinking quality loop as for the photo: the result may exceed maxBytes when quality 30
    // still does.
    for (int quality = 95; quality >= 30; quality -= 5) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= maxBytes)
            break;
    }
    return bytes;
}

double Samples::median() const
{
    if (times.isEmpty())
        return 0;
    // Sorts a copy so the recorded order of times stays intact; 3, 1, 2, 5 give 1, 2, 3, 5 and a
    // median of (2 + 3) / 2 = 2.5.
    QList<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype n = sorted.size();
    return n % 2 == 1 ? sorted.at(n / 2) : (sorted.at(n / 2 - 1) + sorted.at(n / 2)) / 2;
}

double Samples::fastest() const
{
    // An empty sample set reports 0, as median does.
    return times.isEmpty() ? 0 : *std::min_element(times.cbegin(), times.cend());
}

void interleave(int rounds, const QList<std::function<void()>>& measurements)
{
    // Every round runs each measurement once in list order, so drift over time falls on all of
    // them alike instead of on whichever ran last.
    for (int round = 0; round < rounds; ++round) {
        for (const std::function<void()>& measure : measurements)
            measure();
    }
}

void timeInto(Samples& samples, const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    // Nanoseconds divided by 1e6 give milliseconds: 2 500 000 ns are recorded as 2.5.
    samples.times.append(double(timer.nsecsElapsed()) / 1e6);
}

void runOrDie(const QString& program, const QStringList& arguments, const QString& workingDirectory, int exitCode)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // What a failing program says is shown, unless its failure is the one expected.
    if (exitCode == 0)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setStandardErrorFile(QProcess::nullDevice());

    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // No timeout: the wait below blocks until the program ends, and a crash or any exit code other
    // than the expected one ends the run through die.
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != exitCode)
        die(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed"));
}

Run runMeasured(const QString& program, const QStringList& arguments, int exitCode)
{
    QProcess process;
    // What a failing program says is shown, unless its failure is the one expected.
    if (exitCode == 0)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    // The wrapper gets the program and its arguments; it must itself exit with 0, and the
    // program's own exit code comes back as the first field of its output.
    process.start(QStringLiteral(PALIMOR_PEAK_RSS), QStringList{program} + arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(QStringLiteral("cannot run ") + program);
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3 || fields.at(0).toInt() != exitCode)
        die(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed"));
    // The second field is returned unchanged; the third is multiplied by 1024 and divided by 1e6,
    // so 204800 becomes 209.7152.
    return {fields.at(1).toDouble(), fields.at(2).toDouble() * 1024 / 1e6};
}

QString requireProgram(const QString& name, const QString& package)
{
    // Searched in the directories of PATH; an empty result means not found.
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        die(name + QStringLiteral(" is not installed (Debian package ") + package + QStringLiteral(")"));
    return path;
}

void printTiming(const char* name, const Samples& samples)
{
    std::printf("  %-44s %9.1f %9.1f ms\n", name, samples.median(), samples.fastest());
}

void printRatio(const char* name, double value, double target)
{
    // A value equal to the target counts as met.
    std::printf("ratio  %-44s %6.2f  (target <= %.2f: %s)\n", name, value, target,
                value <= target ? "met" : "MISSED");
    // Flushed at once so each result line appears even when stdout goes to a pipe or file.
    std::fflush(stdout);
}

void printMemory(const char* name, double megabytes, double limit)
{
    std::printf("memory %-44s %6.1f MB  (limit <= %.0f MB: %s)\n", name, megabytes, limit,
                megabytes <= limit ? "met" : "MISSED");
    std::fflush(stdout);
}

void die(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    // Never returns, so callers go on only after a successful check.
    std::exit(1);
}

Session startSession(const QStringList& arguments, const QString& name, int defaultRounds)
{
    Session session;
    session.rounds = defaultRounds;
    QStringList args = arguments;
    // --rounds is recognised only as the first argument; a count that is not a number reads as 0
    // and is raised to 1.
    if (args.size() >= 2 && args.at(0) == QLatin1String("--rounds")) {
        session.rounds = std::max(1, args.at(1).toInt());
        args = args.mid(2);
    }
    const QString parent = args.isEmpty() ? QDir::tempPath() : args.at(0);
    // The six X are replaced with unique characters; the folder is removed when the Session
    // releases its QTemporaryDir, so it lasts as long as the session.
    session.dir = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/bench-") + name + QStringLiteral("-XXXXXX"));
    if (!session.dir->isValid())
        die(QStringLiteral("cannot create a folder in ") + parent);
    // Whatever the preview reference keeps beside the document stays in this folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(session.dir->filePath(QStringLiteral("cache"))));
    return session;
}

} // namespace palimor::Bench
