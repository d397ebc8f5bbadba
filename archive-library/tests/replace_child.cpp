// A process for the crash-safety test to kill in the middle of a replacement.
//
//   palimor-replace-child DOCUMENT ENTRY PDF PAGES PROVEN STOP FAIL_SWAP
//
// Writes one byte to standard output just before the replacement starts. STOP > 0: the
// process stops itself (SIGSTOP) at the STOP-th point the replacement announces, for the test
// to kill it there; just before, it writes three bytes telling where: the point, its step
// (at most 255) and the replacement step under way. PROVEN: where a copy of the proven archive is put just before the swap,
// so that the test knows the new document byte for byte. FAIL_SWAP 1: the proven archive
// disappears before the swap, which then fails and the document is put back from its backup.
// Exit status: 0 replaced, 3 not replaced (the error on standard error), 2 bad arguments.

#include "palimor/ReplacementService.h"

#include "../src/ReplacementHooks.h"

#include <QFile>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

using namespace palimor;

int main(int argc, char** argv)
{
    if (argc != 8)
        return 2;
    const QString document = QFile::decodeName(argv[1]);
    const QString entry = QString::fromUtf8(argv[2]);
    const QString pdfPath = QFile::decodeName(argv[3]);
    const int pages = std::atoi(argv[4]);
    const QString proven = QFile::decodeName(argv[5]);
    const int stopAt = std::atoi(argv[6]);
    const bool failSwap = std::atoi(argv[7]) != 0;

    QFile pdfFile(pdfPath);
    if (!pdfFile.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray pdf = pdfFile.readAll();

    int calls = 0;
    int underWay = 0;
    ReplacementHooks::setHook([&](ReplacementHooks::Point point, int step, const QString& file) {
        if (point == ReplacementHooks::Point::stepBegins)
            underWay = step;
        if (++calls == stopAt) {
            const unsigned char where[3] = {static_cast<unsigned char>(point),
                                            static_cast<unsigned char>(qMin(step, 255)),
                                            static_cast<unsigned char>(underWay)};
            if (::write(STDOUT_FILENO, where, sizeof where) != sizeof where)
                std::_Exit(2);
            ::raise(SIGSTOP);
        }
        if (point == ReplacementHooks::Point::stepEnded && step == 7) {
            QFile::remove(proven + ".part");
            // rename(2): a proven copy left by an earlier, killed run is replaced.
            if (!QFile::copy(file, proven + ".part")
                || std::rename(QFile::encodeName(proven + ".part").constData(), QFile::encodeName(proven).constData()) != 0)
                std::_Exit(2);
        }
        if (failSwap && point == ReplacementHooks::Point::stepBegins && step == 8)
            QFile::remove(file);
    });

    if (::write(STDOUT_FILENO, "R", 1) != 1)
        return 2;
    const ReplacementResult result = ReplacementService::replace(QUuid::createUuid(), document, entry, pdf, pages);
    if (!result.estSucces()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.messageErreur().value_or(QString())));
        return 3;
    }
    return 0;
}
