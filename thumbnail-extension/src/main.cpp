// palimor-thumbnailer -s SIZE INPUT OUTPUT
// A freedesktop thumbnailer for .goodnotes documents: writes a PNG of at most SIZE × SIZE
// pixels, or nothing (and a non-zero exit status) when the document has no picture.

#include "ThumbnailProvider.h"

#include "palimor/ApercuFinder.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fputs("usage: palimor-thumbnailer -s SIZE INPUT OUTPUT\n"
               "  INPUT   a .goodnotes document, as a path or a file:// URI\n"
               "  OUTPUT  the PNG file to write\n",
               stderr);
    return 2;
}

QString localPath(const QString& input)
{
    if (input.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(input, QUrl::StrictMode);
        return url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return input;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Qt splits a conversion of a picture of a few hundred kilobytes among threads of its pool,
    // started on first use; in a program that lives a tenth of a second, starting them costs
    // more than the conversions themselves.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4 || args.at(0) != QLatin1String("-s"))
        return usage();
    bool ok = false;
    const int size = args.at(1).toInt(&ok);
    if (!ok || size <= 0)
        return usage();
    const QString input = localPath(args.at(2));
    const QString output = args.at(3);
    if (input.isEmpty() || output.isEmpty())
        return usage();

    std::optional<palimor::ThumbnailReply> reply;
    palimor::ThumbnailProvider().provideThumbnail(
        {input, QSizeF(size, size)},
        [&reply](std::optional<palimor::ThumbnailReply> r, std::optional<palimor::ThumbnailError>) { reply = r; });
    if (!reply) {
        std::fprintf(stderr, "palimor-thumbnailer: no thumbnail for %s\n", qPrintable(input));
        return 1;
    }

    const QImage image = reply->render();
    // The file manager reads the PNG once and keeps its own copy, so it is written for speed
    // (rows unfiltered, the fastest deflate level) rather than size. QSaveFile: a failed write
    // leaves no partial PNG behind.
    const std::optional<QByteArray> png = palimor::ApercuFinder::pngData(image);
    QSaveFile file(output);
    if (!png || !file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) {
        std::fprintf(stderr, "palimor-thumbnailer: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
