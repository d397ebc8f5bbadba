#include "ApercuSupport.h"

#include <QFile>

#include <sys/xattr.h>

namespace palimor::ApercuSupport {

bool filesystemHasUserAttributes(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/xattr-probe");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    const bool ok = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    file.remove();
    return ok;
}

QByteArray colourBytes(const QByteArray& buffer)
{
    QByteArray colours;
    colours.reserve(buffer.size() / 4 * 3);
    for (qsizetype p = 0; p + 4 <= buffer.size(); p += 4)
        colours += buffer.mid(p, 3);
    return colours;
}

} // namespace palimor::ApercuSupport
