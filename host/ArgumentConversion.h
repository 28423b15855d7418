// Conversion of script values to the argument types exported methods declare.
//
// Thread contract: called on the script thread while a call's arguments convert; the results
// are plain values that cross to the method queue.
#pragma once

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace host {

template<class T>
struct Argument;

template<>
struct Argument<platform::Value> {
    static constexpr const char* typeName = "any value";
    static std::optional<platform::Value> from(const platform::Value& v) { return v; }
};

template<>
struct Argument<platform::Dictionary> {
    static constexpr const char* typeName = "an object";
    static std::optional<platform::Dictionary> from(const platform::Value& v)
    {
        if (auto* d = v.dictionaryIf())
            return *d;
        return std::nullopt;
    }
};

template<>
struct Argument<platform::Array> {
    static constexpr const char* typeName = "an array";
    static std::optional<platform::Array> from(const platform::Value& v)
    {
        if (auto* a = v.arrayIf())
            return *a;
        return std::nullopt;
    }
};

template<>
struct Argument<std::string> {
    static constexpr const char* typeName = "a string";
    static std::optional<std::string> from(const platform::Value& v)
    {
        if (auto* s = v.stringIf())
            return *s;
        return std::nullopt;
    }
};

template<>
struct Argument<double> {
    static constexpr const char* typeName = "a number";
    static std::optional<double> from(const platform::Value& v)
    {
        if (auto* n = v.numberIf())
            return *n;
        return std::nullopt;
    }
};

template<>
struct Argument<bool> {
    static constexpr const char* typeName = "a boolean";
    static std::optional<bool> from(const platform::Value& v)
    {
        if (v.isBoolean())
            return v.asBoolean();
        return std::nullopt;
    }
};

// Null or undefined give none; anything else must convert to T.
template<class T>
struct Argument<std::optional<T>> {
    static constexpr const char* typeName = Argument<T>::typeName;
    static std::optional<std::optional<T>> from(const platform::Value& v)
    {
        if (v.isNull())
            return std::optional<T>();
        if (auto converted = Argument<T>::from(v))
            return std::optional<T>(std::move(*converted));
        return std::nullopt;
    }
};

} // namespace host
