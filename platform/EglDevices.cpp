/*
 * Lists the machine's EGL devices and probes each one with a short-lived OpenGL context.
 * EglDevices checks the client extensions, then fills one entry per device and hands it to
 * describe, which leaves the renderer and version untouched when a step fails. DefaultEglDevice
 * works on the finished list alone and passes over entries whose renderer stayed empty.
 */
#include "platform/EglDevices.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <QByteArray>
#include <algorithm>

namespace platform {

namespace {

constexpr unsigned kGlRenderer = 0x1F01; // GL_RENDERER
constexpr unsigned kGlVersion = 0x1F02;  // GL_VERSION

template <typename F> F eglFunction(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

bool hasExtension(const char* list, const char* name) {
    if (!list)
        return false;
    // The added spaces make this a whole-word match: "EGL_EXT_device_drm" is not found in a list
    // holding just "EGL_EXT_device_drm_render_node".
    const QByteArray all = QByteArray(" ") + list + ' ';
    return all.contains(QByteArray(" ") + name + ' ');
}

// Asks an OpenGL context on the device what it is: a context without a
// surface, on a display of the device platform.
void describe(EGLDeviceEXT device, EglDevice& out) {
    const auto platformDisplay =
        eglFunction<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if (!platformDisplay)
        return;
    EGLDisplay display = platformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // The context below has neither a config nor a surface, which EGL allows only with these two
    // extensions. The bind matters because eglCreateContext otherwise makes an OpenGL ES context.
    if (hasExtension(extensions, "EGL_KHR_surfaceless_context") &&
        hasExtension(extensions, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_API)) {
        const EGLint attributes[] = {EGL_NONE};
        EGLContext context =
            eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                using GetString = const unsigned char* (*)(unsigned);
                if (const auto getString = eglFunction<GetString>("glGetString")) {
                    const auto text = [&](unsigned name) {
                        const unsigned char* s = getString(name);
                        // Copied into a QString, as the driver owns the string and the context is
                        // about to go.
                        return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
                    };
                    out.renderer = text(kGlRenderer);
                    out.version = text(kGlVersion);
                }
                // A context that is still current would not be destroyed at once, so it is
                // released first.
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
}

} // namespace

EglDeviceList EglDevices() {
    EglDeviceList list;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const auto queryDevices = eglFunction<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    const auto deviceString =
        eglFunction<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    if (!hasExtension(client, "EGL_EXT_device_enumeration") &&
        !hasExtension(client, "EGL_EXT_device_base")) {
        list.error = QStringLiteral("EGL cannot list its devices (no EGL_EXT_device_enumeration)");
        return list;
    }
    if (!queryDevices || !deviceString) {
        list.error = QStringLiteral("EGL names device enumeration but does not offer it");
        return list;
    }
    EGLint count = 0;
    // With a null array the call only counts. A failure or a count of zero gives an empty list
    // without setting an error.
    if (!queryDevices(0, nullptr, &count) || count <= 0)
        return list;
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    if (!queryDevices(count, devices.data(), &count))
        return list;
    // The second call may return fewer devices than were counted; a negative count would turn into
    // a huge size.
    devices.resize(static_cast<std::size_t>(std::max(0, count)));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EglDevice d;
        // Entries are kept even when describe learns nothing, so the index equals the position in
        // the list.
        d.index = static_cast<int>(i);
        const char* extensions = deviceString(devices[i], EGL_EXTENSIONS);
        if (hasExtension(extensions, "EGL_EXT_device_drm"))
            if (const char* node = deviceString(devices[i], EGL_DRM_DEVICE_FILE_EXT))
                d.drmNode = QString::fromLocal8Bit(node);
        d.software = hasExtension(extensions, "EGL_MESA_device_software");
        describe(devices[i], d);
        list.devices.push_back(d);
    }
    return list;
}

} // namespace platform

namespace platform {

// Hardware goes first, software second. With 0 software, 1 hardware without a renderer and 2
// hardware with one, the result is 2; without device 2 it is 0, if that has a renderer.
std::optional<int> DefaultEglDevice(const EglDeviceList& list) {
    for (const bool software : {false, true})
        for (const EglDevice& d : list.devices)
            if (d.software == software && !d.renderer.isEmpty())
                return d.index;
    return std::nullopt;
}

} // namespace platform
