// A scripted stand-in for the person at the open and save panels: each `runModal` takes
// the next answer from a queue (confirm with these URLs, or cancel) and records how the
// panel was set up and on which thread it ran. An empty queue answers cancel, as a person
// closing the panel would, and is counted.
//
// Install with `ScopedScriptedPanels`, which installs the double for both panel roles for
// its scope. Thread contract: queue answers and read records from the test's thread
// (the main thread); the panels run wherever the code under test runs them.
#pragma once

#include "platform/Services.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace platform::testing {

struct PanelAnswer {
    ModalResponse response = ModalResponse::Cancel;
    std::vector<Url> urls;

    static PanelAnswer confirm(std::vector<Url> urls) { return { ModalResponse::OK, std::move(urls) }; }
    static PanelAnswer cancel() { return {}; }
};

struct ShownPanel {
    // OpenPanelOptions for an open panel, SavePanelOptions for a save panel.
    std::variant<OpenPanelOptions, SavePanelOptions> options;
    std::thread::id thread;
};

class ScriptedPanels final : public OpenPanelFactory,
                             public SavePanelFactory,
                             public std::enable_shared_from_this<ScriptedPanels> {
public:
    void enqueue(PanelAnswer answer);
    std::vector<ShownPanel> shown() const;
    size_t unansweredCount() const;

    std::shared_ptr<OpenPanel> makeOpenPanel() override;
    std::shared_ptr<SavePanel> makeSavePanel() override;

    // Used by the scripted panels.
    PanelAnswer answer(ShownPanel panel);

private:
    mutable std::mutex mutex_;
    std::deque<PanelAnswer> answers_;
    std::vector<ShownPanel> shown_;
    size_t unanswered_ = 0;
};

class ScopedScriptedPanels {
public:
    ScopedScriptedPanels()
        : panels_(std::make_shared<ScriptedPanels>())
        , open_(panels_)
        , save_(panels_)
    {
    }
    ScriptedPanels& operator*() const { return *panels_; }
    ScriptedPanels* operator->() const { return panels_.get(); }

private:
    std::shared_ptr<ScriptedPanels> panels_;
    services::ScopedService<OpenPanelFactory> open_;
    services::ScopedService<SavePanelFactory> save_;
};

} // namespace platform::testing
