#pragma once

#include "platform/Form.h"
#include "report/Evidence.h"

#include <vector>

namespace windows {

// The artifact maps of a kept run, each beside its overlay, with what it
// counted.
class frmRunMaps : public platform::Form {
public:
    frmRunMaps(QString title, std::vector<report::MapPicture> maps);
    ~frmRunMaps() override;

    static QString Caption();
    const std::vector<report::MapPicture>& Maps() const { return maps_; }

protected:
    void InitializeComponent() override;
    void Form_Resize() override;

private:
    QString title_;
    std::vector<report::MapPicture> maps_;
    QWidget* scroll_ = nullptr;
};

} // namespace windows
