#include "platform/Application.h"

#include "platform/Error.h"
#include "platform/ProgramFile.h"
#include "platform/Terminal.h"
#include "platform/WindowSystem.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCache>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QInputDialog>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMutex>
#include <QProcess>
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
QString g_appPathOverride;
QString g_moduleFolderOverride;

std::vector<void (*)()>& eventPointHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

std::vector<void (*)()>& eventsDoneHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}
} // namespace

std::atomic<std::uint64_t> detail::eventEpoch{0};

QString AppTitle() {
    return QStringLiteral("Quorrel");
}

namespace {
// Installed, the program's files lie in the standard places beside the
// folder of the executable; run from a build or program folder, they lie
// beside the executable itself.
QString installedFolder(const char* relative) {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relative));
}

bool installed() {
    return QFileInfo(installedFolder(QUORREL_DATA_FROM_BIN) + QStringLiteral("/bitmaps")).isDir();
}
} // namespace

QString AppPath() {
    if (!g_appPathOverride.isEmpty())
        return g_appPathOverride;
    if (installed())
        return installedFolder(QUORREL_DATA_FROM_BIN);
    return QCoreApplication::applicationDirPath();
}

QString UserBitmapFolder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is to be ignored, as with the variable unset.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/quorrel/bitmaps"));
}

QStringList BitmapFolders() {
    QString own = AppPath();
    if (g_appPathOverride.isEmpty() && installed())
        own += QStringLiteral("/bitmaps");
    QStringList folders{own};
    const QString user = UserBitmapFolder();
    if (QFileInfo(user).absoluteFilePath() != QFileInfo(own).absoluteFilePath())
        folders << user;
    return folders;
}

void testing::SetAppPath(const QString& folder) {
    g_appPathOverride = folder;
}

void testing::SetModuleFolder(const QString& folder) {
    g_moduleFolderOverride = folder;
}

QByteArray ProgramFile() {
    QByteArray path(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), static_cast<size_t>(path.size()));
    return n > 0 && n < path.size() ? path.left(n) : QByteArray();
}

void* ModuleFunction(const QString& module, const char* function) {
    // The folder's name is taken as the kernel gives it, bytes and all: a
    // program in a folder whose name is not UTF-8 text still finds its
    // modules.
    // Installed, the modules lie in the multiarch library folder instead.
    QByteArray folder = QFile::encodeName(g_moduleFolderOverride);
    const QByteArray file = "/lib" + module.toUtf8() + ".so";
    if (g_moduleFolderOverride.isEmpty()) {
        const QByteArray exe = ProgramFile();
        folder = !exe.isEmpty() ? exe.left(exe.lastIndexOf('/'))
                                : QFile::encodeName(QCoreApplication::applicationDirPath());
        if (::access((folder + file).constData(), F_OK) != 0)
            folder = folder + "/" + QUORREL_MODULES_FROM_BIN;
    }
    const QByteArray path = folder + file;
    // The module stays loaded for the life of the program.
    void* library = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    void* found = library ? ::dlsym(library, function) : nullptr;
    if (!found) {
        const char* why = ::dlerror();
        throw Error(
            48, QStringLiteral("Error in loading DLL: %1")
                    .arg(why ? QString::fromLocal8Bit(why)
                             : QStringLiteral("%1 has no %2")
                                   .arg(QString::fromLocal8Bit(path), QLatin1String(function))));
    }
    return found;
}

void PrepareBrowserEngine() {
    // The browser engine reports how it set itself up (some 25 lines) as
    // information; a normal chat keeps the terminal quiet. QT_LOGGING_RULES
    // still turns it back on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    static const bool shared = [] {
        try {
            using Share = void (*)();
            reinterpret_cast<Share>(
                ModuleFunction(QStringLiteral("quorrel_browser_gl"), "quorrel_share_gl_context"))();
            return true;
        } catch (const Error&) {
            // Without it the browser still works, drawing without shared
            // OpenGL, and the engine says so itself; the chat goes on.
            return false;
        }
    }();
    (void)shared;
}

namespace {
bool pretendRoot = false;
} // namespace

void testing::PretendRoot(bool root) {
    pretendRoot = root;
}

bool RunsAsRoot() {
    return pretendRoot || ::geteuid() == 0;
}

void Warn(const QString& line) {
    terminal::ErrorLine(line);
}

void End(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void AddEventPointHook(void (*hook)()) {
    eventPointHooks().push_back(hook);
}

void AddEventsDoneHook(void (*hook)()) {
    eventsDoneHooks().push_back(hook);
}

void DoEvents() {
    // What the system asked of the display is carried out before the events
    // that answer it are processed.
    for (auto* hook : eventPointHooks())
        hook();
    ++detail::eventEpoch;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ++detail::eventEpoch;
    for (auto* hook : eventsDoneHooks())
        hook();
}

void WatchEventLoop() {
    // Any turn of the event loop counts, not only the system's own DoEvents.
    static const bool hooked = [] {
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                             [] { ++detail::eventEpoch; });
        return true;
    }();
    (void)hooked;
}

void MsgBox(const QString& prompt, const QString& title, Echo echo) {
    QString text = prompt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (echo == Echo::ToStderr)
        std::fprintf(stderr, "quorrel: %s: %s\n", qPrintable(title), qPrintable(text));
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
}

bool AskYesNo(const QString& prompt, const QString& title) {
    QString text = prompt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool InputNumber(const QString& prompt, const QString& title, double& value, double minimum,
                 double maximum, int decimals) {
    QInputDialog dialog;
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleRange(minimum, maximum);
    dialog.setDoubleValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.doubleValue();
    return true;
}

bool InputChoice(const QString& prompt, const QString& title, const QStringList& choices,
                 int& chosen) {
    QInputDialog dialog;
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setComboBoxItems(choices);
    dialog.setComboBoxEditable(false);
    dialog.setTextValue(choices.value(chosen));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    chosen = std::max(0, static_cast<int>(choices.indexOf(dialog.textValue())));
    return true;
}

namespace {
// Qt's own file dialog asks its icon provider for every file's type and icon,
// on the main thread for a path typed into it. The stock provider reads a
// file's first bytes to tell its type, and a file of /proc, /sys or /dev (the
// kernel's log, a pipe, a terminal) can keep that read waiting for ever, the
// whole program with it. This one goes by the name alone and reads nothing.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        return QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }
};
} // namespace

QString AskSaveFileName(const QString& title, const QString& proposed, const QString& filter) {
    // Qt's own dialog, the same on every desktop.
    NameOnlyIconProvider names;
    QFileDialog dialog(nullptr, title, proposed, filter);
    dialog.setIconProvider(&names);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Asked once: what draws the screen does not change while the program runs.
std::pair<QString, QString> ScreenRenderer() {
    static const std::pair<QString, QString> found = []() -> std::pair<QString, QString> {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!context.create() || !context.makeCurrent(&surface))
            return {};
        QOpenGLFunctions* gl = context.functions();
        const auto text = [gl](GLenum name) {
            return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(name)));
        };
        std::pair<QString, QString> names{text(GL_RENDERER), text(GL_VENDOR)};
        context.doneCurrent();
        return names;
    }();
    return found;
}

DisplayDescription DescribeDisplay() {
    DisplayDescription d;
    d.name = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        d.scale = screen->devicePixelRatio();
        d.width = qRound(screen->geometry().width() * d.scale);
        d.height = qRound(screen->geometry().height() * d.scale);
        d.depth = screen->depth();
    }
    const windowsystem::ServerDescription server = windowsystem::DescribeServer();
    d.server = server.name;
    d.serverVersion = server.version;
    d.xwayland = server.xwayland;
    return d;
}

namespace {
// Decoded pictures by file, for runs that load the same few bitmaps again and
// again. A file counts as unchanged while its inode, size, modification and
// change times are. One changed within the last two seconds is not kept: the
// file system's clock may not yet tell a second change from the first.
struct PictureFile {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified, changed; // ns
    bool operator==(const PictureFile&) const = default;
};

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<PictureFile> pictureFile(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return PictureFile{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                       nanoseconds(st.st_ctim)};
}

// The pictures used longest ago make room for new ones; the cost of each is
// its bytes.
class PictureCache {
public:
    std::optional<QImage> find(const QString& path, const PictureFile& file) {
        QMutexLocker lock(&mutex_);
        const Entry* entry = entries_.object(path);
        if (!entry || !(entry->file == file))
            return std::nullopt;
        return entry->image;
    }
    void keep(const QString& path, const PictureFile& file, const QImage& image) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t nowNs = nanoseconds(now);
        if (nowNs - file.modified < settleNs || nowNs - file.changed < settleNs)
            return;
        QMutexLocker lock(&mutex_);
        entries_.remove(path);
        // One picture larger than the whole cache is not kept, and does not
        // push the others out.
        if (image.sizeInBytes() > kLimit)
            return;
        entries_.insert(path, new Entry{file, image}, image.sizeInBytes());
    }

private:
    static constexpr qsizetype kLimit = qsizetype(32) << 20;
    friend void testing::SetPictureSettleTime(std::int64_t);
    std::int64_t settleNs = 2000000000;
    struct Entry {
        PictureFile file;
        QImage image;
    };
    QMutex mutex_;
    QCache<QString, Entry> entries_{kLimit};
};

PictureCache& pictureCache() {
    static PictureCache cache;
    return cache;
}
} // namespace

void testing::SetPictureSettleTime(std::int64_t nanoseconds) {
    pictureCache().settleNs = nanoseconds;
}

namespace {
// A picture the screen cannot show whole cannot be checked whole; said with
// both sizes, so the user knows what to make smaller.
std::optional<QString> largerThanScreen(const QSize& picture) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QSize room = screen->size();
    if (picture.width() <= room.width() && picture.height() <= room.height())
        return std::nullopt;
    return QStringLiteral("it is %1 x %2 pixels, larger than the screen (%3 x %4)")
        .arg(picture.width())
        .arg(picture.height())
        .arg(room.width())
        .arg(room.height());
}
// The picture's size as its header gives it. A BMP stored top down gives a
// negative height, and is as valid as one stored bottom up.
QSize headerSize(QImageReader& reader) {
    QSize size = reader.size();
    if (size.height() < 0 && size.height() != std::numeric_limits<int>::min())
        size.setHeight(-size.height());
    return size;
}
} // namespace

std::optional<QString> BitmapProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return info.isSymLink() ? QStringLiteral("it is a link to a file that does not exist")
                                : QStringLiteral("it does not exist");
    if (info.isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    if (file.size() == 0)
        return QStringLiteral("it is empty");
    if (file.peek(2) != "BM") {
        const QByteArray format = QImageReader::imageFormat(&file);
        if (format.isEmpty())
            return QStringLiteral("it is not a BMP file, nor any picture");
        return QStringLiteral("it is not a BMP file: it is a %1 picture")
            .arg(QString::fromLatin1(format).toUpper());
    }
    QImageReader reader(&file, "bmp");
    const QSize size = headerSize(reader);
    if (!reader.canRead() || size.isEmpty())
        return QStringLiteral("it is not a BMP file: its header is damaged");
    return largerThanScreen(size);
}

QImage LoadPicture(const QString& path) {
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        throw Error(err::FileNotFound);
    if (!info.exists()) // a link that points nowhere
        throw Error(err::FileNotFound);
    if (info.isDir())
        throw Error(err::InvalidPicture);
    if (!info.isReadable())
        throw Error(err::PathFileAccess);
    const std::optional<PictureFile> file = pictureFile(path);
    if (file)
        if (std::optional<QImage> kept = pictureCache().find(path, *file))
            return *kept;
    // A bitmap is a BMP file, whatever its name or content claims: no other
    // of Qt's image plug-ins (SVG, TIFF, those a system adds) ever sees the
    // file, so no bug of theirs is reached through a file dropped among the
    // bitmaps.
    QImageReader reader(path, "bmp");
    reader.setAutoDetectImageFormat(false);
    // Qt refuses images whose decoded size would pass its allocation limit,
    // so a header claiming a huge picture allocates nothing.
    const QSize claimed = headerSize(reader);
    if (!reader.canRead() || claimed.isEmpty())
        throw Error(err::InvalidPicture);
    // Refused before it is decoded: a small compressed file can claim a
    // picture that would take hundreds of megabytes.
    if (const std::optional<QString> tooLarge = largerThanScreen(claimed))
        throw Error(err::InvalidPicture, QStringLiteral("Invalid picture: ") + *tooLarge);
    QImage image = reader.read();
    if (image.isNull())
        throw Error(err::InvalidPicture);
    // Kept only if the file read is still the one looked at before reading.
    if (file && pictureFile(path) == file)
        pictureCache().keep(path, *file, image);
    return image;
}

std::int64_t Shell(const QString& path, int /*windowStyle*/) {
    QFileInfo info(path);
    if (!info.exists())
        throw Error(err::FileNotFound, QStringLiteral("File not found: %1").arg(path));
    if (info.isDir() || !info.isExecutable())
        throw Error(err::PermissionDenied,
                    QStringLiteral("Permission denied: %1 is not an executable program").arg(path));
    QProcess process;
    process.setProgram(path);
    process.setWorkingDirectory(AppPath());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw Error(err::FileNotFound,
                    QStringLiteral("%1 could not be started: %2").arg(path, process.errorString()));
    return pid;
}

double TwipsPerPixel() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

int TwipsToPixels(double twips) {
    return qRound(twips / TwipsPerPixel());
}

bool PrepareEnvironment() {
    // Reading the display back needs X: on a Wayland desktop the program runs
    // through XWayland. Whatever platform the session exports is overridden,
    // and the user is told once.
    static bool told = false;
    const QByteArray exported = qgetenv("QT_QPA_PLATFORM");
    const bool isX = exported == "xcb" || exported.startsWith("xcb:");
    if (!isX) {
        if (!exported.isEmpty() && !told) {
            told = true;
            std::fprintf(stderr,
                         "quorrel: QT_QPA_PLATFORM is \"%s\"; using \"xcb\" instead, since the "
                         "test reads the screen back through X (XWayland on a Wayland "
                         "desktop).\n",
                         exported.constData());
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "quorrel: there is no X display to show its windows on "
                             "(DISPLAY is not set). Start it from a desktop session.\n");
        return false;
    }
    return true;
}

bool CanOpenDisplay() {
    if (windowsystem::CanConnect())
        return true;
    std::fprintf(stderr, "quorrel: cannot open the X display %s.\n",
                 qgetenv("DISPLAY").constData());
    return false;
}

Application::Application(int& argc, char** argv) {
    app_ = std::make_unique<QApplication>(argc, argv);
    windowsystem::EndProbe();
    QApplication::setApplicationName(QStringLiteral("quorrel"));
    QApplication::setApplicationDisplayName(QString());
    // Metric stand-ins for the classic fonts.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QApplication::setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

Application::~Application() = default;

int Application::Run() {
    return app_->exec();
}

} // namespace platform
