#pragma once

#include <cmath>
#include <span>
#include <vector>

namespace kelvora::ui
{

// Gain and decibels in single precision. Silence is −∞ dB and back (juce::Decibels floors at −100 dB, which
// would turn silence into a level); a negative gain has no level and reads NaN.
class Decibels
{
public:
    Decibels() = delete;

    static float decibelsToGain(float decibels) { return std::pow(10.0f, decibels / 20.0f); }
    static float gainToDecibels(float gain) { return 20.0f * std::log10(gain); }

    template <typename Gains> static std::vector<float> gainListToDecibels(const Gains& gains)
    {
        std::vector<float> result;
        if constexpr (requires { gains.size(); })
            result.reserve(gains.size());
        for (float g : gains)
            result.push_back(gainToDecibels(g));
        return result;
    }

    // The whole-block form (zero reference 1.0).
    static std::vector<float> gainBufferToDecibels(std::span<const float> gains);
};

} // namespace kelvora::ui
