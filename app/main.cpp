#include "platform/Application.h"
#include "platform/Error.h"
#include "windows/main/frmMain.h"

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    windows::frmMain main;
    platform::Dispatch([&] { main.Show(); });
    return app.Run();
}
