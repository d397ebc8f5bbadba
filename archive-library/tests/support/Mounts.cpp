/*
 * Moves the process into a mount namespace of its own with private propagation, then builds
 * loop-mounted filesystems by creating a sparse image file, formatting it and mounting it through
 * external programs run with QProcess. enterPrivateNamespace has to succeed before any mount is
 * made, so that the mounts stay unseen outside the process and go with it.
 */
#include "Mounts.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace palimor::Mounts {

QString enterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("a private mount namespace is refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    // Unsharing alone still propagates new mounts back to the parent namespace when / is a shared
    // mount; remounting / recursively private stops that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts cannot be made private: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

bool run(const QString& program, const QStringList& arguments, QString* why)
{
    QProcess process;
    // Merged channels put standard error into readAll as well, so a failure's reason includes what
    // the program printed there.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // One minute to start and five minutes to finish; a program that cannot be started is reported
    // as not available rather than as failed.
    if (!process.waitForStarted(60000)) {
        *why = program + QStringLiteral(" is not available");
        return false;
    }
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()).trimmed();
        return false;
    }
    return true;
}

QString mountImage(const QString& folder, const QString& name, const QStringList& mkfs, int megabytes,
                   const QStringList& mount, QString* why)
{
    const QString image = QDir(folder).filePath(name + QStringLiteral(".img"));
    const QString point = QDir(folder).filePath(name);
    QFile file(image);
    // resize extends the new, empty file without writing data, which keeps the image sparse; << 20
    // turns megabytes into bytes, e.g. 64 << 20 = 67108864.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
        *why = QStringLiteral("no room for a filesystem image");
        return QString();
    }
    file.close();
    // The image path goes last for mkfs, the image and then the mount point go last for mount; the
    // first failure stops the rest and leaves its reason in why.
    if (!QDir().mkpath(point) || !run(mkfs.first(), mkfs.mid(1) + QStringList{image}, why)
        || !run(mount.first(), mount.mid(1) + QStringList{image, point}, why))
        return QString();
    return point;
}

QString mountSmallInodes(const QString& folder, const QString& name, QString* why)
{
    // -I 128 asks mkfs.ext4 for 128-byte inodes, -F formats the plain file without asking, and -q
    // keeps it quiet.
    return mountImage(folder, name,
                      {QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                       QStringLiteral("128")},
                      64, {QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop")}, why);
}

} // namespace palimor::Mounts
