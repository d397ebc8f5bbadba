// A process whose peak memory the reading tests measure.
//
//   palimor-read-child OPERATION DOCUMENT
//
// OPERATION: "analyze" prints one line per attachment (path, recorded size, 1 when it looks
// like a PDF, then its page count when it opens); "vignette" prints the stored preview's length or "none"; "image" prints the
// picture's width x height or "none"; "reference" prints the background a new preview reference
// would name, "attachments/bomb" tried first, or "none". Exit status: 0 done, 3 the operation
// threw (its text on standard output), 2 bad arguments.

#include "palimor/ApercuFinder.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"

#include <QFile>
#include <QCoreApplication>

#include <cstdio>

using namespace palimor;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const QByteArray operation = argv[1];
    const QString document = QFile::decodeName(argv[2]);
    QCoreApplication app(argc, argv);
    try {
        if (operation == "analyze") {
            for (const AttachmentInfo& a : GoodNotesArchive::analyze(document).attachments) {
                std::printf("%s %llu %d", qPrintable(a.path), static_cast<unsigned long long>(a.byteSize),
                            a.looksLikePDF ? 1 : 0);
                if (a.geometry)
                    std::printf(" %d", a.geometry->pageCount);
                std::printf("\n");
            }
        } else if (operation == "vignette") {
            const std::optional<QByteArray> bytes = GoodNotesArchive::vignette(document);
            if (bytes)
                std::printf("%lld\n", static_cast<long long>(bytes->size()));
            else
                std::printf("none\n");
        } else if (operation == "image") {
            const QImage image = ApercuFinder::image(document);
            if (image.isNull())
                std::printf("none\n");
            else
                std::printf("%dx%d\n", image.width(), image.height());
        } else if (operation == "reference") {
            const std::optional<ApercuFinder::Reference> reference =
                ApercuFinder::buildReference(document, GoodNotesArchive::attachmentPrefix + QStringLiteral("bomb"));
            std::printf("%s\n", reference ? qPrintable(reference->fond) : "none");
        } else {
            return 2;
        }
    } catch (const GoodNotesError& e) {
        std::printf("%s\n", qPrintable(e.errorDescription()));
        return 3;
    }
    return 0;
}
