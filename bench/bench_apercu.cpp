// Time of ApercuFinder::image on a document with a large preview (about 1 MB of JPEG) and a
// large background (about 20 MB of PDF), against rendering the same first page alone at the
// same size: in this process with the same renderer, and with pdftoppm when it is installed.
//
// Usage: bench_apercu [folder]
// The folder must be on a filesystem that keeps a user extended attribute of this size
// (tmpfs, XFS; ext4 keeps only about 4 KB per file). Default: the temporary folder.

#include "ArchiveFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace palimor;

namespace {

constexpr int W = 1536;
constexpr int H = 2048;
const QString kFond = QStringLiteral("attachments/5E0C1D2B-FORM");

// A form on page 1 (boxes and rules); page 2 shows a photo-like image of about 20 MB, stored
// unfiltered with random samples (like already-compressed image data, which a ZIP archive
// cannot shrink either).
QByteArray backgroundPdf()
{
    QByteArray form = "0 0 0 rg\n";
    for (int row = 0; row < 30; ++row) {
        const int y = 760 - row * 24;
        form += "40 " + QByteArray::number(y) + " 532 0.8 re f\n";
        if (row % 3 == 0)
            form += "0.8 g 40 " + QByteArray::number(y - 18) + " 160 16 re f 0 g 220 "
                + QByteArray::number(y - 18) + " 0.8 16 re f\n";
    }
    form += "0.08 0.16 0.47 rg 40 770 532 30 re f\n";

    constexpr int side = 2580;
    QByteArray samples(qsizetype(side) * side * 3, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(samples.data()), samples.size() / 4);

    QList<QByteArray> objects{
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
    QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The page as GoodNotes would show it: handwriting over the form, on slightly grainy paper,
// saved as a JPEG of about 1 MB.
QByteArray previewOf(const QByteArray& pdf)
{
    QImage image = ApercuFinder::renderFirstPage(pdf, W, H).convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const int grain = int(random.bounded(9)) - 4;
            line[x] = qRgb(std::clamp(qRed(line[x]) + grain, 0, 255), std::clamp(qGreen(line[x]) + grain, 0, 255),
                           std::clamp(qBlue(line[x]) + grain, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(10, 30, 160), 5));
    for (int i = 0; i < 400; ++i) {
        const QPointF start(random.bounded(double(W)), random.bounded(double(H)));
        painter.drawLine(start, start + QPointF(random.bounded(120.0) - 60, random.bounded(40.0) - 20));
    }
    painter.end();
    QByteArray bytes;
    for (int quality = 95; quality >= 50; quality -= 5) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= 1100 * 1000)
            break;
    }
    return bytes;
}

struct Timing {
    double fastest;
    double median;
};

// Fastest and median of several runs: on a busy machine the fastest run is the steadier figure.
Timing timed(int runs, const std::function<void()>& work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.constFirst(), times.at(times.size() / 2)};
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir dir(parent + QStringLiteral("/bench-apercu-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(parent));
        return 1;
    }

    const QByteArray pdf = backgroundPdf();
    const QByteArray preview = previewOf(pdf);
    const QString document = dir.filePath(QStringLiteral("Bench.goodnotes"));
    const QString pdfFile = dir.filePath(QStringLiteral("background.pdf"));
    if (!ArchiveFixtures::write(document, {ArchiveFixtures::file(QStringLiteral("thumbnail.jpg"), preview, false),
                                           ArchiveFixtures::file(QStringLiteral("notes/0001"), "page"),
                                           ArchiveFixtures::file(kFond, pdf)})) {
        std::fprintf(stderr, "cannot write the document\n");
        return 1;
    }
    {
        QFile file(pdfFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
            return 1;
    }
    std::printf("preview %dx%d, %.2f MB JPEG; background %.2f MB PDF\n", W, H, preview.size() / 1e6,
                pdf.size() / 1e6);

    ApercuFinder::preparer(document, document, kFond);
    const std::optional<ApercuFinder::Reference> reference = ApercuFinder::readReference(document);
    if (!reference || !ApercuFinder::estRecompose(document)) {
        const std::optional<ApercuFinder::Reference> built = ApercuFinder::buildReference(document, kFond);
        std::fprintf(stderr,
                     "no preview reference on the document: %s\n",
                     built ? qPrintable(QStringLiteral("the reference (%1 bytes) did not fit in an extended "
                                                       "attribute of this filesystem; pass a folder on tmpfs or XFS")
                                            .arg(ApercuFinder::encodeReference(*built)->size()))
                           : "the background was not recognised in the preview");
        return 2;
    }
    std::printf("reference: %.1f KB in the extended attribute\n",
                ApercuFinder::encodeReference(*reference)->size() / 1e3);

    const int runs = 9;
    const Timing image = timed(runs, [&] {
        const QImage picture = ApercuFinder::image(document);
        if (picture.size() != QSize(W, H))
            std::abort();
    });
    const Timing renderOnly = timed(runs, [&] {
        QFile file(pdfFile);
        file.open(QIODevice::ReadOnly);
        const std::unique_ptr<PdfDocument> doc = PdfDocument::fromData(file.readAll());
        if (!doc || doc->page(0)->render(W, H).isNull())
            std::abort();
    });
    std::printf("%d runs each                    fastest   median    ratio (fastest, median)\n", runs);
    std::printf("ApercuFinder::image            %7.1f  %7.1f ms\n", image.fastest, image.median);
    std::printf("first page alone, same library %7.1f  %7.1f ms   %.2f  %.2f\n", renderOnly.fastest,
                renderOnly.median, image.fastest / renderOnly.fastest, image.median / renderOnly.median);

    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) {
        std::printf("pdftoppm not installed: no comparison with it\n");
        return 0;
    }
    const QString out = dir.filePath(QStringLiteral("page"));
    const Timing external = timed(runs, [&] {
        QProcess process;
        process.start(pdftoppm, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                 QStringLiteral("-scale-to-x"), QString::number(W), QStringLiteral("-scale-to-y"),
                                 QString::number(H), QStringLiteral("-singlefile"), pdfFile, out});
        process.waitForFinished(-1);
    });
    std::printf("pdftoppm, first page           %7.1f  %7.1f ms   %.2f  %.2f (target: at most 1.5)\n",
                external.fastest, external.median, image.fastest / external.fastest, image.median / external.median);
    return 0;
}
