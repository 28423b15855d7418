/*
 * Builds a runtime whose log, fatal-error and quit callbacks write into a shared State instead of
 * the console or the process, then lets the test pump the main loop until that state shows what it
 * waits for. Each callback captures the State's shared pointer, so it stays valid for as long as
 * the runtime keeps the callback. Every read and write of State takes its mutex.
 */
#include "host/testing/ScriptHarness.h"

#include "platform/testing/RunLoopTesting.h"

#include <JavaScriptCore/JavaScript.h>

// Exported by the engine for its own tests: a full collection, now.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace host::testing {

ScriptHarness::ScriptHarness(bool headless)
    : state_(std::make_shared<State>())
{
    RuntimeOptions options;
    options.headless = headless;
    // The log's first argument is ignored; only the text becomes a recorded line.
    options.log = [state = state_](const std::string&, const std::string& text) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back(text);
    };
    options.fatalError = [state = state_](const std::string& text) {
        std::lock_guard lock(state->mutex);
        // Only the first fatal error is kept, so a later one cannot hide the cause.
        if (!state->fatal)
            state->fatal = text;
    };
    options.quit = [state = state_](int code) {
        std::lock_guard lock(state->mutex);
        // The code is overwritten on each quit while the counter keeps how many arrived, so a test
        // can tell one request from several.
        state->quit = code;
        ++state->quitRequests;
    };
    // collectGarbage(): lets a script force a full collection at the moment that matters.
    options.contextCreated = [](JSGlobalContextRef context) {
        JSStringRef name = JSStringCreateWithUTF8CString("collectGarbage");
        // The callback ignores its arguments, runs a synchronous full collection in the calling
        // context and returns undefined.
        JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name,
            [](JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) -> JSValueRef {
                JSSynchronousGarbageCollectForDebugging(context);
                return JSValueMakeUndefined(context);
            });
        // Set on the global object with no attributes, so a script may overwrite or delete it like
        // any other property.
        JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeNone, nullptr);
        JSStringRelease(name);
    };
    runtime_ = Runtime::create(std::move(options));
}

ScriptHarness::~ScriptHarness()
{
    // Shuts the runtime down before the harness releases its pointers to it and to the State.
    shutdown();
}

void ScriptHarness::shutdown()
{
    if (runtime_)
        runtime_->shutdown();
}

void ScriptHarness::run(const std::string& source, const std::string& name)
{
    runtime_->evaluateScript(source, name);
}

std::optional<std::string> ScriptHarness::waitForLineStartingWith(const std::string& prefix, std::chrono::milliseconds deadline)
{
    std::optional<std::string> found;
    // The predicate rescans every recorded line on each pump and stops at the first line with the
    // prefix; a fatal error also ends the wait, and then nullopt comes back because no line
    // matched.
    platform::testing::runMainUntil([&] {
        std::lock_guard lock(state_->mutex);
        for (auto& line : state_->lines) {
            if (line.starts_with(prefix)) {
                found = line;
                return true;
            }
        }
        return state_->fatal.has_value();
    }, deadline);
    return found;
}

bool ScriptHarness::waitForLine(const std::string& line, std::chrono::milliseconds deadline)
{
    bool seen = false;
    // Every line is checked on each pass with no early exit; a fatal error ends the wait,
    // returning false unless the line was also seen.
    platform::testing::runMainUntil([&] {
        std::lock_guard lock(state_->mutex);
        for (auto& l : state_->lines)
            seen |= l == line;
        return seen || state_->fatal.has_value();
    }, deadline);
    return seen;
}

std::vector<std::string> ScriptHarness::lines() const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::optional<std::string> ScriptHarness::fatalError() const
{
    std::lock_guard lock(state_->mutex);
    return state_->fatal;
}

std::optional<int> ScriptHarness::quitCode() const
{
    std::lock_guard lock(state_->mutex);
    return state_->quit;
}

int ScriptHarness::quitRequests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->quitRequests;
}

} // namespace host::testing
