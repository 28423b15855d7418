// Conversion between engine values and platform::Value. Script thread only; only the
// host converts, worker code never touches engine values.
#pragma once

#include "platform/foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>
#include <optional>
#include <string>

namespace host::js {

std::string toString(JSContextRef context, JSValueRef value);
std::string toString(JSStringRef string);
JSValueRef makeString(JSContextRef context, const std::string& text);

// None for values that have no script-independent form (functions, symbols, cycles).
std::optional<platform::Value> toValue(JSContextRef context, JSValueRef value);
JSValueRef fromValue(JSContextRef context, const platform::Value& value);

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value);
JSValueRef getProperty(JSContextRef context, JSObjectRef object, const char* name);

// "Uncaught <error>" with its stack, for reports of script errors.
std::string describeException(JSContextRef context, JSValueRef exception);

} // namespace host::js
