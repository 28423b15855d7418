/*
 * Checks each recognised settings key and builds an AudioRecorderFormat, starting from its
 * defaults. The first value that is no whole number, or lies outside what AAC recording takes,
 * ends the check with an OSStatus-domain error carrying the format-not-supported status. The bit
 * rate comes from the quality and the channel count.
 */
#include "platform/audio/AudioRecorderSettings.h"

#include "platform/audio/AudioRecorder.h"

#include <cmath>
#include <string>

namespace platform {
namespace {

// The platform's "format not supported" status, 'fmt?'.
constexpr long unsupportedFormatStatus = 0x666d743f;

bool fail(Error* error, std::string description)
{
    if (error)
        *error = Error { OSStatusErrorDomain, unsupportedFormatStatus, std::move(description) };
    return false;
}

// A whole number from the settings, or none for a value that is no number or not whole.
std::optional<long> wholeNumber(const Value& value)
{
    const double* number = value.numberIf();
    // Rejects NaN, infinities, fractions and magnitudes above 1e12, so the cast to long fits:
    // 44100.0 gives 44100, and 44100.5 gives none.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number || std::fabs(*number) > 1e12)
        return std::nullopt;
    return static_cast<long>(*number);
}

bool isAacSampleRate(long rate)
{
    // Only the listed rates pass, so 44000 or 50000 are refused.
    for (long supported : { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000 }) {
        if (rate == supported)
            return true;
    }
    return false;
}

} // namespace

long aacBitRatePerChannel(long quality)
{
    // The value is compared against band thresholds: 64 (Medium) and 95 both give 64000, 96 (High)
    // gives 96000, and only 127 (Max) gives 128000.
    if (quality < AudioQualityLow)
        return 32000;
    if (quality < AudioQualityMedium)
        return 48000;
    if (quality < AudioQualityHigh)
        return 64000;
    if (quality < AudioQualityMax)
        return 96000;
    return 128000;
}

std::optional<AudioRecorderFormat> audioRecorderFormatFromSettings(const Dictionary& settings, Error* error)
{
    AudioRecorderFormat format;
    if (const Value* id = settings.find(AVFormatIDKey)) {
        auto value = wholeNumber(*id);
        // A format ID that is present must be exactly AAC; when it is absent, AAC is assumed.
        if (!value || *value != AudioFormatMPEG4AAC) {
            fail(error, "The recording format " + id->debugDescription() + " is not supported; only MPEG-4 AAC is recorded.");
            return std::nullopt;
        }
    }
    if (const Value* rate = settings.find(AVSampleRateKey)) {
        auto value = wholeNumber(*rate);
        if (!value || !isAacSampleRate(*value)) {
            fail(error, "A sample rate of " + rate->debugDescription() + " Hz cannot be recorded in AAC.");
            return std::nullopt;
        }
        format.sampleRate = static_cast<int>(*value);
    }
    if (const Value* channels = settings.find(AVNumberOfChannelsKey)) {
        auto value = wholeNumber(*channels);
        if (!value || *value < 1 || *value > 2) {
            fail(error, "Recording with " + channels->debugDescription() + " channels is not supported; use 1 or 2.");
            return std::nullopt;
        }
        format.channels = static_cast<int>(*value);
    }
    long quality = AudioQualityMedium;
    if (const Value* q = settings.find(AVEncoderAudioQualityKey)) {
        auto value = wholeNumber(*q);
        if (!value || *value < AudioQualityMin || *value > AudioQualityMax) {
            fail(error, "The encoder quality " + q->debugDescription() + " is outside 0 to 127.");
            return std::nullopt;
        }
        quality = *value;
    }
    // The per-channel rate times the channels: High quality in stereo gives 96000 * 2 = 192000
    // bit/s.
    format.bitRate = aacBitRatePerChannel(quality) * format.channels;
    return format;
}

} // namespace platform
