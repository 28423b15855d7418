// A media time: a rational value over a timescale, with flags for valid, positive and
// negative infinity and indefinite.
//
// Thread contract: a plain value; copies go to any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

struct MediaTime {
    enum Flags : uint32_t {
        Valid = 1 << 0,
        PositiveInfinity = 1 << 2,
        NegativeInfinity = 1 << 3,
        Indefinite = 1 << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    bool isValid() const { return flags & Valid; }
    bool isNumeric() const { return (flags & (Valid | PositiveInfinity | NegativeInfinity | Indefinite)) == Valid; }

    static MediaTime invalid() { return {}; }
    static MediaTime zero() { return { 0, 1, Valid }; }
    static MediaTime positiveInfinity() { return { 0, 0, Valid | PositiveInfinity }; }
    static MediaTime negativeInfinity() { return { 0, 0, Valid | NegativeInfinity }; }
    static MediaTime indefinite() { return { 0, 0, Valid | Indefinite }; }
    // Seconds rounded to the nearest unit of the timescale; a time beyond what the value
    // holds saturates at the largest (or smallest) one, never wrapping around.
    static MediaTime makeWithSeconds(double seconds, int32_t timescale)
    {
        if (std::isnan(seconds) || timescale <= 0)
            return invalid();
        if (std::isinf(seconds))
            return seconds > 0 ? positiveInfinity() : negativeInfinity();
        double units = seconds * timescale;
        if (units >= 0x1p63)
            return { std::numeric_limits<int64_t>::max(), timescale, Valid };
        if (units <= -0x1p63)
            return { std::numeric_limits<int64_t>::min(), timescale, Valid };
        return { static_cast<int64_t>(std::llround(units)), timescale, Valid };
    }
    // NaN for a time that is not numeric, infinities for the infinite ones.
    double seconds() const
    {
        if (!(flags & Valid) || (flags & Indefinite))
            return std::numeric_limits<double>::quiet_NaN();
        if (flags & PositiveInfinity)
            return std::numeric_limits<double>::infinity();
        if (flags & NegativeInfinity)
            return -std::numeric_limits<double>::infinity();
        return timescale ? static_cast<double>(value) / timescale : std::numeric_limits<double>::quiet_NaN();
    }
};

} // namespace platform
