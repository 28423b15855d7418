// A stand-in for the application object and its windows, for code that asks whether the
// person sees the application and brings it forward: the test sets activation, the
// window list, the key and main window and each window's state, and reads back, in
// order, what was done to them ("activate", "makeKeyAndOrderFront <window>",
// "deminiaturize <window>", "activationToken <token> <window>"). Install with
// `services::ScopedService<Application>`.
//
// Where a test needs windows that behave as windows (frames, order, autosave), it uses
// the headless window system instead.
//
// Thread contract: main thread only.
#pragma once

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class FakeWindow final : public Window {
public:
    FakeWindow(std::string name, std::vector<std::string>& log)
        : name_(std::move(name))
        , log_(log)
    {
    }

    bool visible = true;
    bool miniaturized = false;
    bool occlusionVisible = true;
    Rect frameRect { { 0, 0 }, { 800, 600 } };

    std::string title() const override { return name_; }
    void setTitle(const std::string&) override { }
    Size contentSize() const override { return frameRect.size; }
    void setContentSize(Size) override { }
    Rect frame() const override { return frameRect; }
    void setFrame(Rect frame) override { frameRect = frame; }
    Size contentMinSize() const override { return {}; }
    void setContentMinSize(Size) override { }
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    bool isOccludedStateVisible() const override { return occlusionVisible; }
    bool isKeyWindow() const override { return false; }
    bool isMainWindow() const override { return false; }
    void deminiaturize() override
    {
        miniaturized = false;
        record("deminiaturize");
    }
    void setActivationToken(const std::string& token) override { record("activationToken " + token); }
    void makeKeyAndOrderFront() override { record("makeKeyAndOrderFront"); }
    void center() override { }
    bool setFrameAutosaveName(const std::string&) override { return false; }
    void close() override { }

private:
    void record(const std::string& what) { log_.push_back(what + " " + name_); }
    std::string name_;
    std::vector<std::string>& log_;
};

class FakeApplication : public Application {
public:
    bool active = false;
    std::vector<std::shared_ptr<Window>> windowList;
    std::shared_ptr<Window> key;
    std::shared_ptr<Window> main;
    int activations = 0;
    // What was done to windows and the application, in order.
    std::vector<std::string> log;

    bool isActive() const override { return active; }
    std::vector<std::shared_ptr<Window>> windows() const override { return windowList; }
    std::shared_ptr<Window> keyWindow() const override { return key; }
    std::shared_ptr<Window> mainWindow() const override { return main; }
    void activateIgnoringOtherApps(bool) override
    {
        ++activations;
        log.push_back("activate");
    }
    std::shared_ptr<Window> makeWindow(const std::string&, Size) override { return nullptr; }
    void terminate(int) override { }

    std::shared_ptr<FakeWindow> addWindow(const std::string& name)
    {
        auto window = std::make_shared<FakeWindow>(name, log);
        windowList.push_back(window);
        return window;
    }
};

} // namespace platform::testing
