/*
 * Hands the VRAM self-test to a function looked up by name in the VRAM module and copies its
 * outcome into the common result. A platform::Error raised on the way becomes the result's error
 * text instead of reaching the caller.
 */
#include "platform/Application.h"
#include "platform/Error.h"
#include "selftest/SelfTest.h"
#include "vram/VramModule.h"

namespace selftest {

InstrumentResult TestVram(int injected, bool (*stop)()) {
    InstrumentResult result;
    result.instrument = QStringLiteral("VRAM");
    result.what = QStringLiteral("words");
    result.injected = injected;
    try {
        // The VRAM test lives in its module, with the faults it can be given.
        vram::SelfTestOutcome out;
        // The compiler cannot check this cast: SelfTestFn has to match the module's function
        // exactly.
        reinterpret_cast<vram::SelfTestFn>(platform::ModuleFunction(
            QLatin1String(vram::kVramModule), vram::kSelfTest))(injected, stop, &out);
        result.found = out.found;
        result.unexpected = out.unexpected;
        result.error = out.error;
        result.device = out.device;
    } catch (const platform::Error& e) {
        result.error = e.Description();
    }
    return result;
}

} // namespace selftest
