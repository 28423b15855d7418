/*
 * Implements the value type and its dictionary, which keeps keys in insertion order. A dictionary
 * stores its entries in a vector in the order keys were first set. Once it holds IndexedFrom (8)
 * or more, it also keeps a hash map from key to vector position. find and set use that map when it
 * exists and scan the vector otherwise, while remove erases from the vector and rebuilds the map.
 * The typed accessors share one checked lookup that throws Exception naming both kinds, and
 * debugDescription walks arrays and dictionaries recursively into compact JSON-like text.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/Exception.h"

#include <cmath>
#include <cstdio>

namespace platform {

Dictionary::Dictionary() = default;
// Goes through set, so a repeated key keeps its first position and takes the last value:
// {{"a",1},{"b",2},{"a",3}} gives a=3 then b=2.
Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    for (auto& entry : entries)
        set(entry.first, entry.second);
}
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

const Value* Dictionary::find(const std::string& key) const
{
    // A non-empty index means at least IndexedFrom entries; below that a linear scan over a
    // handful of keys is used instead.
    if (!index_.empty()) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (auto& entry : entries_) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

void Dictionary::set(std::string key, Value value)
{
    if (!index_.empty()) {
        // The new entry's position is the current size, recorded before emplace_back appends it at
        // exactly that slot; an existing key keeps its position and only its value changes.
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted)
            entries_.emplace_back(std::move(key), std::move(value));
        else
            entries_[it->second].second = std::move(value);
        return;
    }
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    // Appending the eighth distinct key is what builds the index; from then on set and find take
    // the indexed branch.
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() >= IndexedFrom)
        rebuildIndex();
}

bool Dictionary::remove(const std::string& key)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            // Erasing shifts every later entry down one, so stored positions would be stale;
            // rebuilding also drops the index once the count falls below IndexedFrom, which makes
            // remove linear in the size.
            entries_.erase(it);
            rebuildIndex();
            return true;
        }
    }
    return false;
}

void Dictionary::rebuildIndex()
{
    index_.clear();
    // Leaving index_ empty here is what tells find and set to scan.
    if (entries_.size() < IndexedFrom)
        return;
    index_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].first, i);
}

size_t Dictionary::size() const { return entries_.size(); }
const std::vector<Dictionary::Entry>& Dictionary::entries() const { return entries_; }

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> keys;
    for (auto& entry : entries_)
        keys.push_back(entry.first);
    return keys;
}

bool Dictionary::operator==(const Dictionary& other) const
{
    // Key order does not make two dictionaries different.
    if (size() != other.size())
        return false;
    for (auto& entry : entries_) {
        // Looks up by key rather than position, so {a:1,b:2} equals {b:2,a:1}; with keys unique,
        // equal sizes plus every key found means neither side has a key the other lacks.
        auto* theirs = other.find(entry.first);
        if (!theirs || !(*theirs == entry.second))
            return false;
    }
    return true;
}

static const char* kindName(Value::Kind kind)
{
    // Cases follow Kind, whose order matches the variant's alternatives because kind() casts the
    // variant index.
    switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return "boolean";
    case Value::Kind::Number: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Dictionary: return "dictionary";
    }
    // Reached only for a Kind value outside the enumerators.
    return "?";
}

template<class T>
static const T& expect(const auto& storage, Value::Kind actual, const char* wanted)
{
    // A matching alternative is returned by reference into storage_, so it lives as long as the
    // Value; otherwise the message names both kinds, e.g. "value is a string, not a number".
    if (auto* p = std::get_if<T>(&storage))
        return *p;
    throw Exception(std::string("value is a ") + kindName(actual) + ", not a " + wanted);
}

bool Value::asBoolean() const { return expect<bool>(storage_, kind(), "boolean"); }
double Value::asNumber() const { return expect<double>(storage_, kind(), "number"); }
const std::string& Value::asString() const { return expect<std::string>(storage_, kind(), "string"); }
const Array& Value::asArray() const { return expect<Array>(storage_, kind(), "array"); }
const Dictionary& Value::asDictionary() const { return expect<Dictionary>(storage_, kind(), "dictionary"); }

static bool stringBoolValue(const std::string& s)
{
    size_t i = 0;
    // Traced through the steps below: "  -007" skips blanks, sign and zeros, then reads '7' as
    // true; "000" and "" run out and are false; "0.5" stops at '.' and is false; "yes" and "True"
    // are true.
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool Value::boolValue() const
{
    switch (kind()) {
    case Kind::Boolean: return std::get<bool>(storage_);
    case Kind::Number: return std::get<double>(storage_) != 0; // NaN reads true, as non-zero
    case Kind::String: return stringBoolValue(std::get<std::string>(storage_));
    default:
        // Null, arrays and dictionaries reach this; the message names the kind that had no
        // reading.
        throw Exception(std::string("unrecognized selector boolValue sent to a ") + kindName(kind()));
    }
}

static void appendQuoted(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

static void describe(std::string& out, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Boolean: out += v.asBoolean() ? "true" : "false"; break;
    case Value::Kind::Number: {
        double n = v.asNumber();
        char buf[32];
        // Whole numbers under 1e15 in magnitude print with no fraction, so 3.0 gives "3"; any
        // other number uses 17 significant digits, enough to tell any two doubles apart, so 0.5
        // gives "0.5".
        if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", n);
        else
            std::snprintf(buf, sizeof buf, "%.17g", n);
        out += buf;
        break;
    }
    case Value::Kind::String: appendQuoted(out, v.asString()); break;
    case Value::Kind::Array: {
        out += '[';
        bool first = true;
        for (auto& item : v.asArray()) {
            if (!first)
                out += ',';
            first = false;
            describe(out, item);
        }
        out += ']';
        break;
    }
    case Value::Kind::Dictionary: {
        out += '{';
        bool first = true;
        // Keys print in insertion order, so two dictionaries that compare equal can describe
        // differently.
        for (auto& [key, item] : v.asDictionary().entries()) {
            if (!first)
                out += ',';
            first = false;
            appendQuoted(out, key);
            out += ':';
            describe(out, item);
        }
        out += '}';
        break;
    }
    }
}

std::string Value::debugDescription() const
{
    std::string out;
    describe(out, *this);
    return out;
}

} // namespace platform
