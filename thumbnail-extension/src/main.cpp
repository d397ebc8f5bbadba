// palimor-thumbnailer -s SIZE INPUT OUTPUT
// A freedesktop thumbnailer for .goodnotes documents: writes a PNG of at most SIZE × SIZE
// pixels, or nothing (and a non-zero exit status) when the document has no picture.

#include "ThumbnailProvider.h"

#include "palimor/ApercuFinder.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Writes `bytes` under a temporary name beside `path` and renames that over it: a failed write
// leaves no partial PNG behind. Not forced to the disk (QSaveFile would be): the file manager
// reads the file at once and keeps its own copy.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file private; a new file's usual permissions are 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    for (qsizetype written = 0; ok && written < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    unlink(temporary.constData());
    return false;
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
    // (rows unfiltered, the fastest deflate level) rather than size.
    const std::optional<QByteArray> png = palimor::ApercuFinder::pngData(image);
    if (!png || !writeWhole(output, *png)) {
        std::fprintf(stderr, "palimor-thumbnailer: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
