#include "platform/ScreenDevice.h"

#include "platform/x11/Xcb.h"

#include <xcb/dri3.h>

#include <QFile>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

std::optional<QString> ScreenDrmDevice() {
    xcb_connection_t* c = x11::connection();
    if (!c)
        return std::nullopt;
    // Asked before the first request: xcb closes the connection on a request
    // of an extension the server lacks (Xvfb and Xwayland may).
    const xcb_query_extension_reply_t* dri3 = xcb_get_extension_data(c, &xcb_dri3_id);
    if (!dri3 || !dri3->present)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_dri3_open_reply_t, x11::FreeDeleter> reply(
        xcb_dri3_open_reply(c, xcb_dri3_open(c, root, 0), nullptr));
    if (!reply || reply->nfd < 1)
        return std::nullopt;
    const int fd = xcb_dri3_open_reply_fds(c, reply.get())[0];
    struct stat node {};
    const bool ok = fstat(fd, &node) == 0 && S_ISCHR(node.st_mode);
    close(fd);
    if (!ok)
        return std::nullopt;
    // The kernel names the device behind the node the server handed over.
    QFile uevent(QStringLiteral("/sys/dev/char/%1:%2/device/uevent")
                     .arg(major(node.st_rdev))
                     .arg(minor(node.st_rdev)));
    if (!uevent.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : uevent.readAll().split('\n'))
        if (line.startsWith("PCI_SLOT_NAME="))
            return QString::fromLatin1(line.mid(14)).trimmed();
    return std::nullopt;
}

} // namespace platform
