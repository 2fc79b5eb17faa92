/*
 * Puts output files on disk and answers the questions asked around that: whether a path can take
 * an output, whether a file there is an earlier JSON report, and how much room a folder has. Names
 * are turned into bytes by run::EncodeName before each system call, and run::ShowName makes them
 * readable in messages. WriteWhole fills a temporary file in the target's folder and renames it
 * only after every earlier step has succeeded. OutputRefusal only looks and writes nothing, so a
 * path it accepts can still fail in WriteWhole.
 */
#include "report/OutputFile.h"

#include "run/FileName.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace report {

namespace {

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Gives "." for "a.json", "/" for "/a.json" and "/tmp" for "/tmp/a.json". The root needs its own
// case, since cutting at slash 0 would leave an empty path.
QByteArray folderBytes(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// A write may take only part of the bytes, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated.
bool writeAll(int fd, const QByteArray& bytes, int* error) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        // A write that takes nothing sets no errno and would keep the loop running for ever, so it
        // counts as a full disk.
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

QString FolderOf(const QString& path) {
    return run::DecodeName(folderBytes(run::EncodeName(path)));
}

bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error) {
    QByteArray target = run::EncodeName(path);
    // A link is kept: the file it points at is the one replaced.
    struct stat link {};
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode))
        if (char* real = ::realpath(target.constData(), nullptr)) {
            target = real;
            std::free(real);
        }
    const auto fail = [&](int number) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(run::ShowName(path), reason(number));
        return false;
    };
    // For "/tmp/r.json" the template is "/tmp/.r.json.XXXXXX". It has to lie in the target's own
    // folder because rename cannot cross file systems.
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray temporary =
        folderBytes(target) + "/." + (slash < 0 ? target : target.mid(slash + 1)) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    // The mode a new file gets from the user's umask, or the old file's.
    mode_t mode = 0;
    // mkostemp creates the file for its owner alone, so the mode has to be set explicitly before
    // the rename.
    struct stat old {};
    if (::stat(target.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. A umask of 022
        // gives 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int number = 0;
    bool written = writeAll(fd, bytes, &number);
    if (written && ::fchmod(fd, mode) != 0)
        written = false, number = errno;
    if (written && ::fsync(fd) != 0)
        written = false, number = errno;
    // The descriptor is closed whether or not the earlier steps worked, but its error counts only
    // if they did: the message names the first failure.
    if (::close(fd) != 0 && written)
        written = false, number = errno;
    if (written && ::rename(temporary.constData(), target.constData()) != 0)
        written = false, number = errno;
    // The cause was kept in number because unlink may change errno.
    if (!written) {
        ::unlink(temporary.constData());
        return fail(number);
    }
    return true;
}

std::optional<QString> OutputRefusal(const QString& path, const QString& what,
                                     const QStringList& inputs) {
    const QByteArray bytes = run::EncodeName(path);
    const QString shown = run::ShowName(path);
    struct stat st {};
    if (::stat(bytes.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("the %1 %2 is not a regular file: it would not be written there. "
                                  "Give the path of a file.")
                .arg(what, shown);
        // Device and inode are compared rather than names, so another spelling, a symbolic link or
        // a hard link to an input is recognised too. An input that cannot be examined is passed
        // over.
        for (const QString& input : inputs) {
            struct stat in {};
            if (::stat(run::EncodeName(input).constData(), &in) == 0 && in.st_dev == st.st_dev &&
                in.st_ino == st.st_ino)
                return QStringLiteral("the %1 %2 is one of the run's own files (%3): it would be "
                                      "overwritten. Give another path.")
                    .arg(what, shown, run::ShowName(input));
        }
        return std::nullopt;
    }
    // A missing file is no obstacle, as it will be created; then only its folder has to exist. Any
    // other error is reported as it is.
    if (errno != ENOENT)
        return QStringLiteral("cannot write the %1 %2: %3").arg(what, shown, reason(errno));
    const QByteArray folder = folderBytes(bytes);
    struct stat dir {};
    if (::stat(folder.constData(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return QStringLiteral("cannot write the %1 %2: the folder %3 does not exist")
            .arg(what, shown, run::ShowName(run::DecodeName(folder)));
    return std::nullopt;
}

bool IsOwnReport(const QString& path) {
    const QByteArray bytes = run::EncodeName(path);
    struct stat st {};
    // A report is small; anything big is not one.
    if (::stat(bytes.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20))
        return false;
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place since the
    // stat.
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    QByteArray text(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(text.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // The file may have shrunk since its size was taken, so the unfilled tail of the buffer is cut
    // off.
    text.truncate(got);
    // Text that is not JSON gives an empty object, whose missing keys compare unequal, so an HTML
    // report is not recognised here.
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    return json.value(QStringLiteral("program")).toObject().value(QStringLiteral("name")) ==
           QStringLiteral("quorrel");
}

bool RemoveOwnReport(const QString& path) {
    return IsOwnReport(path) && ::unlink(run::EncodeName(path).constData()) == 0;
}

std::optional<qint64> FreeBytes(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(run::EncodeName(folder).constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4096000 bytes. Widening first keeps the product from overflowing a
    // narrower type.
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

} // namespace report
