// palimor-thumbnailer -s SIZE INPUT OUTPUT
// A freedesktop thumbnailer for .goodnotes documents: writes a PNG of at most SIZE × SIZE
// pixels, or nothing (and a non-zero exit status) when the document has no picture.

#include "ThumbnailProvider.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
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
    // QSaveFile: a failed write leaves no partial PNG behind. The file manager reads the PNG
    // once and keeps its own copy, so it is deflated at the fastest level (Qt's quality 80).
    QSaveFile file(output);
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG", 80) || !file.commit()) {
        std::fprintf(stderr, "palimor-thumbnailer: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
