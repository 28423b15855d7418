#include "host/JSConversion.h"

#include <vector>

namespace host::js {
namespace {

struct StringRef {
    JSStringRef ref;
    explicit StringRef(const char* text)
        : ref(JSStringCreateWithUTF8CString(text))
    {
    }
    ~StringRef() { JSStringRelease(ref); }
};

constexpr int MaximumDepth = 64;

std::optional<platform::Value> convert(JSContextRef context, JSValueRef value, int depth)
{
    if (depth > MaximumDepth)
        return std::nullopt;
    switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
        return platform::Value();
    case kJSTypeBoolean:
        return platform::Value(JSValueToBoolean(context, value));
    case kJSTypeNumber:
        return platform::Value(JSValueToNumber(context, value, nullptr));
    case kJSTypeString:
        return platform::Value(toString(context, value));
    case kJSTypeObject: {
        JSObjectRef object = JSValueToObject(context, value, nullptr);
        if (!object || JSObjectIsFunction(context, object))
            return std::nullopt;
        if (JSValueIsArray(context, value)) {
            platform::Array array;
            double length = JSValueToNumber(context, getProperty(context, object, "length"), nullptr);
            for (unsigned i = 0; i < static_cast<unsigned>(length); ++i) {
                auto item = convert(context, JSObjectGetPropertyAtIndex(context, object, i, nullptr), depth + 1);
                if (!item)
                    return std::nullopt;
                array.push_back(std::move(*item));
            }
            return platform::Value(std::move(array));
        }
        platform::Dictionary dictionary;
        JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(context, object);
        size_t count = JSPropertyNameArrayGetCount(names);
        for (size_t i = 0; i < count; ++i) {
            JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
            JSValueRef property = JSObjectGetProperty(context, object, name, nullptr);
            // Like JSON: undefined members are left out.
            if (JSValueIsUndefined(context, property))
                continue;
            auto item = convert(context, property, depth + 1);
            if (!item) {
                JSPropertyNameArrayRelease(names);
                return std::nullopt;
            }
            dictionary.set(toString(name), std::move(*item));
        }
        JSPropertyNameArrayRelease(names);
        return platform::Value(std::move(dictionary));
    }
    default: // symbols, big integers
        return std::nullopt;
    }
}

} // namespace

std::string toString(JSStringRef string)
{
    size_t size = JSStringGetMaximumUTF8CStringSize(string);
    std::vector<char> buffer(size);
    size_t written = JSStringGetUTF8CString(string, buffer.data(), size);
    return std::string(buffer.data(), written ? written - 1 : 0);
}

std::string toString(JSContextRef context, JSValueRef value)
{
    JSStringRef string = JSValueToStringCopy(context, value, nullptr);
    if (!string)
        return "";
    std::string result = toString(string);
    JSStringRelease(string);
    return result;
}

JSValueRef makeString(JSContextRef context, const std::string& text)
{
    StringRef string(text.c_str());
    return JSValueMakeString(context, string.ref);
}

std::optional<platform::Value> toValue(JSContextRef context, JSValueRef value)
{
    return convert(context, value, 0);
}

JSValueRef fromValue(JSContextRef context, const platform::Value& value)
{
    switch (value.kind()) {
    case platform::Value::Kind::Null: return JSValueMakeNull(context);
    case platform::Value::Kind::Boolean: return JSValueMakeBoolean(context, value.asBoolean());
    case platform::Value::Kind::Number: return JSValueMakeNumber(context, value.asNumber());
    case platform::Value::Kind::String: return makeString(context, value.asString());
    case platform::Value::Kind::Array: {
        std::vector<JSValueRef> items;
        for (auto& item : value.asArray())
            items.push_back(fromValue(context, item));
        return JSObjectMakeArray(context, items.size(), items.data(), nullptr);
    }
    case platform::Value::Kind::Dictionary: {
        JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
        for (auto& [key, item] : value.asDictionary().entries())
            setProperty(context, object, key.c_str(), fromValue(context, item));
        return object;
    }
    }
    return JSValueMakeUndefined(context);
}

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value)
{
    StringRef string(name);
    JSObjectSetProperty(context, object, string.ref, value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef getProperty(JSContextRef context, JSObjectRef object, const char* name)
{
    StringRef string(name);
    return JSObjectGetProperty(context, object, string.ref, nullptr);
}

std::string describeException(JSContextRef context, JSValueRef exception)
{
    std::string text = "Uncaught " + toString(context, exception);
    if (JSValueIsObject(context, exception)) {
        JSObjectRef object = JSValueToObject(context, exception, nullptr);
        JSValueRef stack = getProperty(context, object, "stack");
        if (!JSValueIsUndefined(context, stack)) {
            std::string trace = toString(context, stack);
            if (!trace.empty())
                text += "\n" + trace;
        }
    }
    return text;
}

} // namespace host::js
