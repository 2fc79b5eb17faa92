#pragma once

// The desktop program as a user starts it, for the tests that drive it: an
// application folder of its own with test bitmaps, the main window started
// from it, its console's lines and the Begin Test click.
#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"
#include "windows/vram/frmVram.h"

#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace testsupport {

// The console's text as lines: every line ends in a carriage return and a
// line feed, the last one too.
inline QStringList ConsoleLines(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Mesa's software Vulkan device (lavapipe), by its index in the VRAM
// module's own list; -1 when there is none.
inline int SoftwareVramDevice() {
    vram::DeviceList list;
    reinterpret_cast<vram::ListDevicesFn>(
        platform::ModuleFunction(QLatin1String(vram::kVramModule), vram::kListDevices))(&list);
    for (const vram::DeviceEntry& d : list.devices)
        if (d.type == QLatin1String("CPU"))
            return d.index;
    return -1;
}

// A VRAM run of 8 MiB on that device, for as long as given.
inline vram::VramSettings VramOnSoftware(double seconds) {
    vram::VramSettings s;
    s.device = SoftwareVramDevice();
    s.allowSoftware = true;
    s.bytes = 8ull << 20;
    s.seconds = seconds;
    return s;
}

struct DesktopApp {
    QTemporaryDir dir;
    std::unique_ptr<windows::frmMain> main;

    explicit DesktopApp(const QStringList& bitmaps, int size = 200) {
        for (const QString& name : bitmaps)
            WriteBitmap(dir.filePath(name), Pattern(size, size));
    }
    bool start() {
        platform::testing::SetAppPath(dir.path());
        main = std::make_unique<windows::frmMain>();
        main->Show();
        return QTest::qWaitForWindowExposed(main->Widget());
    }
    QStringList console() const { return ConsoleLines(main->txtConsole->Text()); }
    void clickBeginTest() { QTest::mouseClick(main->cmdBeginTest->Button(), Qt::LeftButton); }
};

} // namespace testsupport
