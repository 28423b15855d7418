#include "platform/ui/SavePanel.h"

#include "platform/Services.h"
#include "platform/ui/Display.h"
#include "platform/ui/OpenPanel_gtk.h"

namespace platform {
namespace {

// Without a display there is nobody to choose: the panel closes as if cancelled.
class HeadlessSavePanel final : public SavePanel {
public:
    ModalResponse runModal() override
    {
        url_.reset();
        return ModalResponse::Cancel;
    }
};

} // namespace

std::shared_ptr<SavePanel> SavePanel::savePanel()
{
    if (auto factory = services::get<SavePanelFactory>())
        return factory->makeSavePanel();
    if (displayAvailable())
        return gtkpanels::makeSavePanel();
    return std::make_shared<HeadlessSavePanel>();
}

} // namespace platform
