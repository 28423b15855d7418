// Conversion between engine values and platform::Value. Script thread only; only the
// host converts, worker code never touches engine values.
//
// Strings cross with explicit lengths both ways: a NUL is an ordinary character, native
// text that is not valid UTF-8 and script text with lone surrogates arrive with U+FFFD in
// place of each bad sequence, and nothing is ever cut short or emptied.
#pragma once

#include "platform/foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace host::js {

std::string toString(JSStringRef string);
// The script's String(value); "" where that conversion throws.
std::string toString(JSContextRef context, JSValueRef value);
// The caller releases it.
JSStringRef createString(std::string_view utf8);
JSValueRef makeString(JSContextRef context, std::string_view utf8);

// Bounds of one call's arguments, far above anything a module reads, so that a script
// cannot hold its own thread in conversion for long or make it allocate without end.
struct ConversionLimits {
    size_t depth = 64; // arrays and objects inside one another
    size_t arrayLength = 100'000;
    size_t values = 250'000; // every value visited, shared subtrees counted each time
    size_t stringBytes = 64u << 20; // UTF-8 bytes of all strings and keys together, as converted
};

struct ConversionFailure {
    enum class Kind {
        Unsupported, // functions, symbols, big integers, cycles and the too deep
        TooLarge,
        ScriptException, // a getter, a proxy trap or a revoked proxy threw `exception`
    };
    Kind kind;
    std::string reason;
    JSValueRef exception = nullptr;
};

// Converts script values like JSON does: own enumerable string keys in order, undefined
// members left out, undefined as null. Every engine call that can run script is checked
// for an exception, so none is left pending. One converter spans all arguments of a call,
// so the limits hold for the call as a whole.
class ValueConverter {
public:
    // `objectKeys` is the engine's own Object.keys, taken before any script ran.
    ValueConverter(JSContextRef context, JSObjectRef objectKeys, ConversionLimits limits = {});
    std::expected<platform::Value, ConversionFailure> convert(JSValueRef value);

private:
    std::expected<platform::Value, ConversionFailure> convert(JSValueRef value, size_t depth);
    std::expected<platform::Value, ConversionFailure> convertMember(JSValueRef value, size_t depth);
    std::expected<platform::Value, ConversionFailure> convertArray(JSObjectRef array, size_t depth);
    std::expected<platform::Value, ConversionFailure> convertObject(JSObjectRef object, size_t depth);
    std::expected<std::string, ConversionFailure> convertString(JSStringRef string);

    JSContextRef context_;
    JSObjectRef objectKeys_;
    ConversionLimits limits_;
    size_t values_ = 0;
    size_t stringBytes_ = 0;
};

// The collector finds engine values only from the engine's own objects, protected values
// and the machine stack, and a sanitizer may move a local array (or any local whose address
// is taken) off that stack. Native code that holds a value across an allocation holds it
// in one of these.
class Held {
public:
    Held(JSContextRef context, JSValueRef value);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    JSValueRef value() const { return value_; }

private:
    JSContextRef context_;
    JSValueRef value_;
};

// An engine array built item by item; it and everything in it stay reachable while it
// lives.
class HeldArray {
public:
    explicit HeldArray(JSContextRef context);
    void push(JSValueRef value);
    JSObjectRef object() const { return array_; }

private:
    JSContextRef context_;
    JSObjectRef array_;
    Held held_;
    unsigned size_ = 0;
};

// Every value made here is in an engine object before the next allocation.
JSValueRef fromValue(JSContextRef context, const platform::Value& value);

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value);
JSValueRef getProperty(JSContextRef context, JSObjectRef object, const char* name);

// "Uncaught <error>" with its stack, for reports of script errors.
std::string describeException(JSContextRef context, JSValueRef exception);

} // namespace host::js
