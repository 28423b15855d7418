// A script-compatible value: null, boolean, number (double), string, array, or a
// dictionary whose keys keep the order they were set in. Values cross every queue, so
// they are plain data with no ties to the engine.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Array = std::vector<Value>;

class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary();
    Dictionary(std::initializer_list<Entry> entries);
    Dictionary(const Dictionary&);
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(const Dictionary&);
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

    // Null when the key is missing.
    const Value* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, otherwise appends. Constant time on
    // average, so building a dictionary of n keys costs O(n).
    void set(std::string key, Value value);
    bool remove(const std::string& key);

    size_t size() const;
    bool empty() const { return size() == 0; }
    const std::vector<Entry>& entries() const;
    std::vector<std::string> keys() const;

    bool operator==(const Dictionary& other) const;

private:
    // Past a few keys, a key -> position index keeps lookups from scanning.
    static constexpr size_t IndexedFrom = 8;
    void rebuildIndex();

    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(Null) { }
    Value(bool b) : storage_(b) { }
    Value(double n) : storage_(n) { }
    Value(int n) : storage_(static_cast<double>(n)) { }
    Value(long n) : storage_(static_cast<double>(n)) { }
    Value(long long n) : storage_(static_cast<double>(n)) { }
    Value(unsigned n) : storage_(static_cast<double>(n)) { }
    Value(unsigned long n) : storage_(static_cast<double>(n)) { }
    Value(unsigned long long n) : storage_(static_cast<double>(n)) { }
    Value(const char* s) : storage_(std::string(s)) { }
    Value(std::string s) : storage_(std::move(s)) { }
    Value(platform::Array a) : storage_(std::move(a)) { }
    Value(platform::Dictionary d) : storage_(std::move(d)) { }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    // The platform's "string of at least one character": length not zero, no trimming.
    bool isNonEmptyString() const { return isString() && !asString().empty(); }

    // Accessors for a value known to be of that kind; asking the wrong kind throws
    // platform::Exception.
    bool asBoolean() const;
    double asNumber() const;
    const std::string& asString() const;
    const platform::Array& asArray() const;
    const platform::Dictionary& asDictionary() const;

    const std::string* stringIf() const { return std::get_if<std::string>(&storage_); }
    const double* numberIf() const { return std::get_if<double>(&storage_); }
    const platform::Dictionary* dictionaryIf() const { return std::get_if<platform::Dictionary>(&storage_); }
    const platform::Array* arrayIf() const { return std::get_if<platform::Array>(&storage_); }

    // The platform's boolean reading: booleans and numbers are true when non-zero;
    // strings skip leading white space, an optional sign and zeros, then read true for
    // Y, y, T, t or a digit 1-9. Dictionaries, arrays and null have none and throw
    // platform::Exception.
    bool boolValue() const;

    // JSON-like text for logs and tests.
    std::string debugDescription() const;

    bool operator==(const Value& other) const { return storage_ == other.storage_; }

private:
    std::variant<Null, bool, double, std::string, platform::Array, platform::Dictionary> storage_;
};

} // namespace platform
