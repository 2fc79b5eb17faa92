// The entry points the program finds in the module by name.
#include "vram/SelfTest.h"
#include "vram/VramModule.h"
#include "vram/VramTest.h"

extern "C" {

__attribute__((visibility("default"))) void quorrel_vram_list_devices(vram::DeviceList* out) {
    *out = vram::ListDevices();
}

// The test comes from new and nothing here keeps the pointer, so releasing it falls to the caller.
// The settings are dereferenced at once and must not be null.
__attribute__((visibility("default"))) run::Instrument*
quorrel_vram_make_test(const vram::VramSettings* settings) {
    return new vram::VramTest(*settings);
}

__attribute__((visibility("default"))) void
quorrel_vram_self_test(int injected, bool (*stop)(), vram::SelfTestOutcome* out) {
    *out = vram::RunSelfTest(injected, stop);
}
}
