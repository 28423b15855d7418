#include "platform/ui/OpenPanel.h"

#include "platform/Services.h"
#include "platform/ui/Display.h"
#include "platform/ui/OpenPanel_gtk.h"

namespace platform {
namespace {

// Without a display there is nobody to choose: the panel closes as if cancelled.
class HeadlessOpenPanel final : public OpenPanel {
public:
    ModalResponse runModal() override
    {
        urls_.clear();
        return ModalResponse::Cancel;
    }
};

} // namespace

std::shared_ptr<OpenPanel> OpenPanel::openPanel()
{
    if (auto factory = services::get<OpenPanelFactory>())
        return factory->makeOpenPanel();
    if (displayAvailable())
        return gtkpanels::makeOpenPanel();
    return std::make_shared<HeadlessOpenPanel>();
}

} // namespace platform
