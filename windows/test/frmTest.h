#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"
#include "platform/PictureBox.h"

#include <memory>

namespace windows {

class frmMain;

// The full-screen test window. Its load step is the whole test: every bitmap
// is shown, recorded, sent round the orbit, read back from the display and
// counted; then the window unloads itself.
class frmTest : public platform::Form {
public:
    explicit frmTest(frmMain& main);
    ~frmTest() override;

    std::shared_ptr<platform::PictureBox> pctTest;
    std::shared_ptr<platform::Label> lblStatus;

protected:
    void InitializeComponent() override;
    void Form_Load() override;

private:
    void Orbit();
    void ReportStop(int bitmap, const QString& reason);

    frmMain& main_;
};

} // namespace windows
