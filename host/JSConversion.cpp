/*
 * Converts strings and values between the engine's UTF-16 form and the host's UTF-8 strings and
 * platform values. The UTF-8 encoding and decoding are written by hand: lone surrogates become
 * U+FFFD going out, and invalid UTF-8 becomes U+FFFD coming in. ValueConverter walks a script
 * value recursively under limits on total values, total string bytes, depth and array length. It
 * reports an exception thrown by a getter or proxy trap separately from unsupported or oversized
 * input. Held and HeldArray keep values protected while later allocation runs, and fromValue
 * builds script values back from platform values.
 */
#include "host/JSConversion.h"

#include <cmath>
#include <vector>

namespace host::js {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Releases the engine string on destruction and tolerates null. Copying is deleted so the string
// is released exactly once.
struct StringOwner {
    JSStringRef ref;
    explicit StringOwner(JSStringRef r)
        : ref(r)
    {
    }
    ~StringOwner()
    {
        if (ref)
            JSStringRelease(ref);
    }
    StringOwner(const StringOwner&) = delete;
    StringOwner& operator=(const StringOwner&) = delete;
};

// Expects c to be at most U+10FFFF. For example, U+20AC becomes the bytes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// For example, U+1F600 becomes 0xF600 after the subtraction, and then the pair D83D DE00.
void appendUtf16(std::vector<JSChar>& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<JSChar>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<JSChar>(0xD800 | (c >> 10)));
        out.push_back(static_cast<JSChar>(0xDC00 | (c & 0x3FF)));
    }
}

// UTF-8 to UTF-16; each maximal invalid subpart becomes one U+FFFD, as the Unicode
// standard and the web's decoders do.
std::vector<JSChar> decodeUtf8(std::string_view in)
{
    std::vector<JSChar> out;
    // Each UTF-16 unit produced consumes at least one input byte, so the byte count bounds the
    // output.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need;
        unsigned char low = 0x80, high = 0xBF;
        char32_t c;
        // Lead bytes C0, C1 and F5 to FF, and any stray continuation byte from 80 to BF, fall to
        // the last branch and each give one U+FFFD.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            // Narrowing the first continuation byte rules out overlong forms after E0 and F0,
            // surrogates after ED, and code points above U+10FFFF after F4.
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            out.push_back(Replacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool valid = true;
        // On a bad or missing byte, j stops at that byte, so it is read again as a new start. For
        // example, E2 82 41 gives U+FFFD followed by "A", and a sequence cut off at the end gives
        // one U+FFFD.
        for (size_t k = 0; k < need; ++k, ++j) {
            unsigned char t = j < in.size() ? static_cast<unsigned char>(in[j]) : 0;
            if (j >= in.size() || t < (k == 0 ? low : 0x80) || t > (k == 0 ? high : 0xBF)) {
                valid = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        appendUtf16(out, valid ? c : Replacement);
        i = j;
    }
    return out;
}

// The UTF-8 bytes toString makes of `string`: lone surrogates become U+FFFD.
size_t utf8Length(JSStringRef string)
{
    // This applies toString's rule for each unit without building the string; a lone surrogate
    // counts 3 bytes, the length of U+FFFD in UTF-8.
    size_t length = JSStringGetLength(string);
    const JSChar* chars = JSStringGetCharactersPtr(string);
    size_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        JSChar c = chars[i];
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

// A valid surrogate pair is combined first. For example, D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600, which is then written as four bytes.
std::string toString(JSStringRef string)
{
    size_t length = JSStringGetLength(string);
    const JSChar* chars = JSStringGetCharactersPtr(string);
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = Replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// A failed conversion gives an empty string, which callers cannot tell apart from a real empty
// string.
std::string toString(JSContextRef context, JSValueRef value)
{
    JSValueRef exception = nullptr;
    StringOwner string(JSValueToStringCopy(context, value, &exception));
    if (!string.ref || exception)
        return "";
    return toString(string.ref);
}

JSStringRef createString(std::string_view utf8)
{
    auto chars = decodeUtf8(utf8);
    // Never a null pointer: the engine makes a null string of that, not an empty one.
    static const JSChar none = 0;
    return JSStringCreateWithCharacters(chars.empty() ? &none : chars.data(), chars.size());
}

JSValueRef makeString(JSContextRef context, std::string_view utf8)
{
    // The engine string is released when makeString returns.
    StringOwner string(createString(utf8));
    return JSValueMakeString(context, string.ref);
}

ValueConverter::ValueConverter(JSContextRef context, JSObjectRef objectKeys, ConversionLimits limits)
    : context_(context)
    , objectKeys_(objectKeys)
    , limits_(limits)
{
}

std::expected<platform::Value, ConversionFailure> ValueConverter::convert(JSValueRef value)
{
    return convert(value, 0);
}

std::expected<std::string, ConversionFailure> ValueConverter::convertString(JSStringRef string)
{
    // A unit is at least one byte: a string past the bound is refused before it is read.
    size_t length = JSStringGetLength(string);
    // The bound is cumulative across the converter: stringBytes_ grows only after a check passes,
    // so it never exceeds the limit and the subtraction cannot wrap. For example, with a limit of
    // 100 and 90 bytes used, an 11-unit string is refused by the length test alone, without
    // scanning it.
    if (length > limits_.stringBytes - stringBytes_ || utf8Length(string) > limits_.stringBytes - stringBytes_)
        return std::unexpected(ConversionFailure { ConversionFailure::Kind::TooLarge,
            "its strings are longer than " + std::to_string(limits_.stringBytes) + " bytes in all" });
    auto text = toString(string);
    stringBytes_ += text.size();
    return text;
}

std::expected<platform::Value, ConversionFailure> ValueConverter::convert(JSValueRef value, size_t depth)
{
    // Every value visited counts, including nested ones; object keys are counted only against the
    // string-byte budget.
    if (++values_ > limits_.values)
        return std::unexpected(ConversionFailure { ConversionFailure::Kind::TooLarge,
            "it holds more than " + std::to_string(limits_.values) + " values" });
    switch (JSValueGetType(context_, value)) {
    // Undefined and null both become the platform null, so fromValue later returns null for
    // either.
    case kJSTypeUndefined:
    case kJSTypeNull:
        return platform::Value();
    case kJSTypeBoolean:
        return platform::Value(JSValueToBoolean(context_, value));
    case kJSTypeNumber:
        return platform::Value(JSValueToNumber(context_, value, nullptr));
    case kJSTypeString: {
        StringOwner string(JSValueToStringCopy(context_, value, nullptr));
        auto text = convertString(string.ref);
        if (!text)
            return std::unexpected(std::move(text.error()));
        return platform::Value(std::move(*text));
    }
    case kJSTypeObject: {
        JSObjectRef object = JSValueToObject(context_, value, nullptr);
        if (!object || JSObjectIsFunction(context_, object))
            return std::unexpected(ConversionFailure { ConversionFailure::Kind::Unsupported, "it is a function" });
        // No record of visited objects is kept, so a self-referring value is caught only when it
        // reaches the depth limit.
        if (depth >= limits_.depth)
            return std::unexpected(ConversionFailure { ConversionFailure::Kind::Unsupported,
                "it is nested deeper than " + std::to_string(limits_.depth) + " levels (or refers to itself)" });
        if (JSValueIsArray(context_, value))
            return convertArray(object, depth);
        return convertObject(object, depth);
    }
    // Symbols and BigInts, among other types, end here.
    default:
        return std::unexpected(ConversionFailure { ConversionFailure::Kind::Unsupported, "it has no native form" });
    }
}

std::expected<platform::Value, ConversionFailure> ValueConverter::convertMember(JSValueRef value, size_t depth)
{
    // A getter may have made this object just now: nothing else refers to it while its own
    // members run script.
    if (!JSValueIsObject(context_, value))
        return convert(value, depth);
    Held held(context_, value);
    return convert(value, depth);
}

std::expected<platform::Value, ConversionFailure> ValueConverter::convertArray(JSObjectRef object, size_t depth)
{
    // The length of a real array is its own data property: reading it runs no script.
    double length = JSValueToNumber(context_, getProperty(context_, object, "length"), nullptr);
    // The negated comparison also refuses a NaN length.
    if (!(length <= static_cast<double>(limits_.arrayLength)))
        return std::unexpected(ConversionFailure { ConversionFailure::Kind::TooLarge,
            "an array has more than " + std::to_string(limits_.arrayLength) + " items" });
    platform::Array array;
    array.reserve(static_cast<size_t>(length));
    for (unsigned i = 0; i < static_cast<unsigned>(length); ++i) {
        JSValueRef exception = nullptr;
        // A hole, or an index whose getter returns undefined, converts to null.
        JSValueRef element = JSObjectGetPropertyAtIndex(context_, object, i, &exception);
        if (exception)
            return std::unexpected(ConversionFailure { ConversionFailure::Kind::ScriptException, "", exception });
        auto item = convertMember(element, depth + 1);
        if (!item)
            return item;
        array.push_back(std::move(*item));
    }
    return platform::Value(std::move(array));
}

std::expected<platform::Value, ConversionFailure> ValueConverter::convertObject(JSObjectRef object, size_t depth)
{
    // Object.keys through a call, not JSObjectCopyPropertyNames: a proxy's traps may throw,
    // and only a call hands the exception back instead of leaving it pending.
    JSValueRef exception = nullptr;
    JSValueRef argument = object;
    JSValueRef keys = JSObjectCallAsFunction(context_, objectKeys_, nullptr, 1, &argument, &exception);
    if (exception)
        return std::unexpected(ConversionFailure { ConversionFailure::Kind::ScriptException, "", exception });
    JSObjectRef keyArray = JSValueToObject(context_, keys, nullptr);
    // A keys result that is not an object gives an empty dictionary.
    if (!keyArray)
        return platform::Value(platform::Dictionary());
    // The getters below run script, which allocates.
    Held heldKeys(context_, keyArray);
    size_t count = static_cast<size_t>(JSValueToNumber(context_, getProperty(context_, keyArray, "length"), nullptr));
    platform::Dictionary dictionary;
    for (size_t i = 0; i < count; ++i) {
        // Keys from Object.keys are strings, so exceptions are not checked while reading them.
        StringOwner name(JSValueToStringCopy(context_, JSObjectGetPropertyAtIndex(context_, keyArray, static_cast<unsigned>(i), nullptr), nullptr));
        JSValueRef property = JSObjectGetProperty(context_, object, name.ref, &exception);
        if (exception)
            return std::unexpected(ConversionFailure { ConversionFailure::Kind::ScriptException, "", exception });
        // Properties whose value is undefined are left out, as JSON.stringify does. Their keys are
        // never converted, so they cost nothing from the string budget.
        if (JSValueIsUndefined(context_, property))
            continue;
        auto key = convertString(name.ref);
        if (!key)
            return std::unexpected(std::move(key.error()));
        auto item = convertMember(property, depth + 1);
        if (!item)
            return item;
        dictionary.set(std::move(*key), std::move(*item));
    }
    return platform::Value(std::move(dictionary));
}

Held::Held(JSContextRef context, JSValueRef value)
    : context_(context)
    , value_(value)
{
    // Each Held protects its value once and unprotects it once in the destructor.
    JSValueProtect(context_, value_);
}

Held::~Held()
{
    JSValueUnprotect(context_, value_);
}

HeldArray::HeldArray(JSContextRef context)
    : context_(context)
    , array_(JSObjectMakeArray(context, 0, nullptr, nullptr))
    , held_(context, array_)
{
}

// Items go at consecutive indexes counted by size_, so the array length follows the pushes.
void HeldArray::push(JSValueRef value)
{
    JSObjectSetPropertyAtIndex(context_, array_, size_++, value, nullptr);
}

JSValueRef fromValue(JSContextRef context, const platform::Value& value)
{
    switch (value.kind()) {
    case platform::Value::Kind::Null: return JSValueMakeNull(context);
    case platform::Value::Kind::Boolean: return JSValueMakeBoolean(context, value.asBoolean());
    case platform::Value::Kind::Number: return JSValueMakeNumber(context, value.asNumber());
    case platform::Value::Kind::String: return makeString(context, value.asString());
    case platform::Value::Kind::Array: {
        // Each item goes into the engine's array as soon as it is made: items kept in native
        // memory meanwhile would be invisible to a collection that the next item starts.
        HeldArray array(context);
        for (auto& item : value.asArray())
            array.push(fromValue(context, item));
        return array.object();
    }
    case platform::Value::Kind::Dictionary: {
        // The object is held while its properties are made, because each fromValue call allocates.
        JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
        Held held(context, object);
        for (auto& [key, item] : value.asDictionary().entries()) {
            StringOwner name(createString(key));
            JSObjectSetProperty(context, object, name.ref, fromValue(context, item), kJSPropertyAttributeNone, nullptr);
        }
        return object;
    }
    }
    // Reached only for a kind outside the cases above.
    return JSValueMakeUndefined(context);
}

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value)
{
    StringOwner string(JSStringCreateWithUTF8CString(name));
    JSObjectSetProperty(context, object, string.ref, value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef getProperty(JSContextRef context, JSObjectRef object, const char* name)
{
    StringOwner string(JSStringCreateWithUTF8CString(name));
    // Exceptions from the read are ignored, so a throwing getter reads as null.
    return JSObjectGetProperty(context, object, string.ref, nullptr);
}

std::string describeException(JSContextRef context, JSValueRef exception)
{
    // For example, a thrown Error("x") gives "Uncaught Error: x", followed by a newline and its
    // stack when the stack reads as non-empty text.
    std::string text = "Uncaught " + toString(context, exception);
    if (JSValueIsObject(context, exception)) {
        JSObjectRef object = JSValueToObject(context, exception, nullptr);
        JSValueRef error = nullptr;
        StringOwner name(JSStringCreateWithUTF8CString("stack"));
        JSValueRef stack = JSObjectGetProperty(context, object, name.ref, &error);
        if (!error && !JSValueIsUndefined(context, stack)) {
            std::string trace = toString(context, stack);
            if (!trace.empty())
                text += "\n" + trace;
        }
    }
    return text;
}

} // namespace host::js
