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

#include <fcntl.h>
#include <sys/stat.h>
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
        const QString folder = servedFolder();
        if (folder.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString named = folder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        if (!QFileInfo::exists(named)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // A link is followed only as far as the folder reaches: what it
        // points to must itself lie inside the folder.
        const QString target = QFileInfo(named).canonicalFilePath();
        const QString inside =
            folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (target.isEmpty() || !target.startsWith(inside)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // Only a regular file: a pipe or a device could hold the engine's
        // reader forever, and a folder would be a listing.
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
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

} // namespace platform::appscheme
