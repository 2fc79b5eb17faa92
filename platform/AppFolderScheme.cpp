#include "platform/AppFolderScheme.h"

#include "platform/Application.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::appscheme {

namespace {

constexpr char kScheme[] = "quorrel";
constexpr char kHost[] = "app";

// The folder as the file system names it, with no link left in it; empty when
// it does not exist.
QString servedFolder() {
    return QFileInfo(AppPath()).canonicalFilePath();
}

// The kinds of file a web page is made of, by their ending.
constexpr const char* kWebEndings[] = {
    "htm", "html", "css", "js", "mjs", "json", "txt", "xml", "svg", "png", "jpg", "jpeg", "gif",
    "webp", "avif", "bmp", "ico", "woff", "woff2", "ttf", "otf", "mp3", "ogg", "oga", "wav",
    "webm", "mp4", "wasm"};

class Handler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (!IsAppUrl(url)) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        // The address names a file of the folder by its path below it. A
        // name part that is empty, "." or ".." (the engine removes the plain
        // ones, but not those written with an escaped slash) is refused, and
        // so is every folder: nothing is ever listed.
        const QString path = url.path(QUrl::FullyDecoded);
        const QStringList parts = path.mid(1).split(QLatin1Char('/'));
        for (const QString& part : parts) {
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
                part.contains(QChar(0))) {
                job->fail(QWebEngineUrlRequestJob::RequestDenied);
                return;
            }
        }
        // Only the web's own kinds of file: a page has no use for the
        // program, its modules or anything else kept beside it.
        if (!IsWebFile(parts.last())) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QString folder = servedFolder();
        if (folder.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        int errorNumber = 0;
        const int fd = OpenBeneath(folder, parts.join(QLatin1Char('/')), &errorNumber);
        if (fd < 0) {
            job->fail(errorNumber == ENOENT ? QWebEngineUrlRequestJob::UrlNotFound
                                            : QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // The engine reads the file while the request lives; the file goes
        // with the request.
        auto* file = new QFile(job);
        if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        const QString type =
            QMimeDatabase().mimeTypeForFile(parts.last(), QMimeDatabase::MatchExtension).name();
        job->reply(type.toUtf8(), file);
    }
};

} // namespace

void Register() {
    QWebEngineUrlScheme scheme(kScheme);
    // quorrel://app/path: relative addresses in a page resolve as on the web.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure context, as the same page is when a browser opens it from its
    // server over https or from a file, so the web's interfaces that ask for
    // one are there; the engine keeps mixed-content rules for https pages, so
    // a chat server on http is reached too. No local access, and no CORS:
    // no script of another origin reads the folder.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void Install() {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (!profile->urlSchemeHandler(kScheme))
        profile->installUrlSchemeHandler(kScheme, new Handler(profile));
}

QUrl UrlOf(const QString& path) {
    const QString folder = QDir(AppPath()).absolutePath();
    const QString file = QFileInfo(path).absoluteFilePath();
    const QString relative = QDir(folder).relativeFilePath(file);
    if (relative.isEmpty() || relative == QLatin1String(".") ||
        relative.startsWith(QLatin1String("../")) || relative == QLatin1String("..") ||
        QDir::isAbsolutePath(relative))
        throw Error(err::PathFileAccess);
    QUrl url;
    url.setScheme(QLatin1String(kScheme));
    url.setHost(QLatin1String(kHost));
    url.setPath(QLatin1Char('/') + relative, QUrl::DecodedMode);
    return url;
}

bool IsAppUrl(const QUrl& url) {
    return url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) == 0 &&
           url.host().compare(QLatin1String(kHost), Qt::CaseInsensitive) == 0 && url.port() == -1 &&
           url.userInfo().isEmpty();
}

bool IsWebFile(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QString ending = name.mid(dot + 1).toLower();
    for (const char* web : kWebEndings)
        if (ending == QLatin1String(web))
            return true;
    return false;
}

int OpenBeneath(const QString& folder, const QString& relative, int* errorNumber) {
    const auto failed = [errorNumber](int number) {
        if (errorNumber)
            *errorNumber = number;
        return -1;
    };
    const int base = ::open(QFile::encodeName(folder).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return failed(errno);
    // The kernel resolves the name below the folder and nowhere else: no
    // "..", no absolute name, no link on the way, whatever the file system
    // does between a check and the open. The file is opened without waiting,
    // so a pipe cannot hold the reader.
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, base,
                                              QFile::encodeName(relative).constData(), &how,
                                              sizeof how));
    const int opened = errno;
    ::close(base);
    if (fd < 0)
        return failed(opened);
    // Only a regular file: a pipe or a device could hold the engine's reader
    // forever, and a folder would be a listing.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed(EACCES);
    }
    return fd;
}

} // namespace platform::appscheme
