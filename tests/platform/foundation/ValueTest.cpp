/*
 * Checks Value and Dictionary: how boolValue reads numbers, bools and strings, and that it throws
 * the platform Exception on containers and null. Dictionary keeps keys in insertion order,
 * replaces values in place, appends re-added keys at the end and copies independently.
 * debugDescription prints compact JSON in key order.
 */
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

TEST(Value, BoolValueFollowsThePlatformRules)
{
    // Numbers are true unless zero, and NaN counts as true; a string skips leading whitespace, an
    // optional sign and leading zeros, then is true if the next character is Y, y, T, t or a digit
    // 1 to 9: "  -00t" is true, "+0" and "x1" false.
    struct Case {
        Value value;
        bool expected;
    } cases[] = {
        { 1.0, true }, { 0.0, false }, { -2.5, true }, { 0.25, true }, { NAN, true },
        { true, true }, { false, false },
        { "YES", true }, { "yes", true }, { " +007", true }, { "-1", true }, { "  y", true }, { "T", true },
        { "t", true }, { "no", false }, { "", false }, { "0", false }, { "000", false }, { "+0", false },
        { "false", false }, { "x1", false }, { "\t\n 9", true }, { "  -00t", true }, { " ", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.debugDescription();
}

TEST(Value, BoolValueOfContainersAndNullThrowsPlatformException)
{
    for (const Value& v : { Value(Dictionary {}), Value(Array {}), Value(nullptr) })
        EXPECT_THROW(v.boolValue(), Exception) << v.debugDescription();
}

TEST(Value, DictionaryKeepsKeyOrderAndReplacesInPlace)
{
    Dictionary d { { "b", 1 }, { "a", "x" } };
    d.set("c", true);
    // Setting an existing key replaces its value where it stands, so "b" stays first.
    d.set("b", 2);
    EXPECT_EQ(d.keys(), (std::vector<std::string> { "b", "a", "c" }));
    EXPECT_EQ(*d.find("b"), Value(2));
    EXPECT_EQ(d.find("missing"), nullptr);
    EXPECT_TRUE(d.remove("a"));
    EXPECT_EQ(Value(d).debugDescription(), R"({"b":2,"c":true})");
}

TEST(Value, LargeDictionaryKeepsOrderThroughReplaceAndRemove)
{
    Dictionary d;
    for (int i = 0; i < 1000; ++i)
        d.set("k" + std::to_string(i), i);
    // Replacing k5 keeps its place; removing k3 and setting it again moves it to the end, so
    // keys[3] becomes "k4" and the count stays 1000.
    d.set("k5", "five");
    ASSERT_TRUE(d.remove("k3"));
    // A second remove of the same key returns false.
    EXPECT_FALSE(d.remove("k3"));
    d.set("k3", "back");
    auto keys = d.keys();
    ASSERT_EQ(keys.size(), 1000u);
    EXPECT_EQ(keys[3], "k4");
    EXPECT_EQ(keys.back(), "k3");
    EXPECT_EQ(*d.find("k5"), Value("five"));
    EXPECT_EQ(*d.find("k999"), Value(999));
    EXPECT_EQ(d.find("k3")->asString(), "back");
    EXPECT_EQ(d.find("k1000"), nullptr);
    Dictionary copy = d;
    // The copy is independent: changing it leaves d's k0 at 0.
    copy.set("k0", -1);
    EXPECT_EQ(*d.find("k0"), Value(0));
    EXPECT_FALSE(copy == d);
}

TEST(Value, KindsAndNonEmptyString)
{
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value("a").isNonEmptyString());
    EXPECT_FALSE(Value("").isNonEmptyString());
    EXPECT_FALSE(Value(3).isNonEmptyString());
    // asString on a number throws rather than converting it.
    EXPECT_THROW(Value(3).asString(), Exception);
    Value nested = Dictionary { { "list", Array { 1, "two", nullptr, Dictionary { { "k", false } } } } };
    EXPECT_EQ(nested.debugDescription(), R"({"list":[1,"two",null,{"k":false}]})");
}
