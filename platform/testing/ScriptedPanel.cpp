/*
 * Both panel kinds share ownership of the ScriptedPanels. Each runModal hands it the panel's
 * current options and the running thread. ScriptedPanels records that, then pops the next answer
 * or counts a cancel. The panel copies the answer's URLs into its result.
 */
#include "platform/testing/ScriptedPanel.h"

namespace platform::testing {
namespace {

class ScriptedOpenPanel final : public OpenPanel {
public:
    explicit ScriptedOpenPanel(std::shared_ptr<ScriptedPanels> script)
        : script_(std::move(script))
    {
    }
    ModalResponse runModal() override
    {
        PanelAnswer answer = script_->answer({ options_, std::this_thread::get_id() });
        // Cleared first, so a cancel never leaves URLs from an earlier run.
        urls_.clear();
        if (answer.response == ModalResponse::OK)
            urls_ = std::move(answer.urls);
        return answer.response;
    }

private:
    std::shared_ptr<ScriptedPanels> script_;
};

class ScriptedSavePanel final : public SavePanel {
public:
    explicit ScriptedSavePanel(std::shared_ptr<ScriptedPanels> script)
        : script_(std::move(script))
    {
    }
    ModalResponse runModal() override
    {
        PanelAnswer answer = script_->answer({ options_, std::this_thread::get_id() });
        url_.reset();
        // Only the first URL is kept; confirm with an empty list returns OK with no URL.
        if (answer.response == ModalResponse::OK && !answer.urls.empty())
            url_ = answer.urls.front();
        return answer.response;
    }

private:
    std::shared_ptr<ScriptedPanels> script_;
};

} // namespace

void ScriptedPanels::enqueue(PanelAnswer answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<ShownPanel> ScriptedPanels::shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

size_t ScriptedPanels::unansweredCount() const
{
    std::lock_guard lock(mutex_);
    return unanswered_;
}

std::shared_ptr<OpenPanel> ScriptedPanels::makeOpenPanel()
{
    // Requires shared_ptr ownership, as ScopedScriptedPanels provides; otherwise shared_from_this
    // throws.
    return std::make_shared<ScriptedOpenPanel>(shared_from_this());
}

std::shared_ptr<SavePanel> ScriptedPanels::makeSavePanel()
{
    return std::make_shared<ScriptedSavePanel>(shared_from_this());
}

PanelAnswer ScriptedPanels::answer(ShownPanel panel)
{
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(panel));
    if (answers_.empty()) {
        // Counts only cancels from an empty queue, not scripted cancels.
        ++unanswered_;
        return PanelAnswer::cancel();
    }
    PanelAnswer next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

} // namespace platform::testing
