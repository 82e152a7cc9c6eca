#pragma once

#include <cmath>
#include <concepts>
#include <juce_audio_basics/juce_audio_basics.h>
#include <span>
#include <vector>

namespace kelvora::ui
{

// Maps values linearly from one domain to another (decibels or frequencies to screen positions and back).
// A domain's bounds need not be ordered: a lower bound above the upper one reverses the direction.
template <std::floating_point T> struct Rescale
{
    struct Domain
    {
        T lowerBound;
        T upperBound;
        bool operator==(const Domain&) const = default;
    };

    Domain fromDomain;
    Domain toDomain;

    Rescale(Domain from, Domain to) : fromDomain(from), toDomain(to) {}

    // A position in the unit range to the target domain; 0 and 1 give the bounds exactly, others extrapolate.
    T interpolate(T t) const { return interpolateIn(toDomain.lowerBound, toDomain.upperBound, t); }

    // A value of the source domain to a position in the unit range. A source domain of zero width has no
    // position to give: it asserts and gives 0, the target's lower end.
    T uninterpolate(T x) const
    {
        const T width = fromDomain.upperBound - fromDomain.lowerBound;
        if (width == T(0))
        {
            jassertfalse;
            return T(0);
        }
        return (x - fromDomain.lowerBound) / width;
    }

    T rescale(T x) const { return interpolate(uninterpolate(x)); }

    // The whole-list forms, for a spectrum or a block at once; computed in float.
    std::vector<float> interpolate(std::span<const float> ts) const
    {
        const auto lo = static_cast<float>(toDomain.lowerBound);
        const auto hi = static_cast<float>(toDomain.upperBound);
        const int n = static_cast<int>(ts.size());
        std::vector<float> result(ts.size());
        if (n == 0)
            return result;
        std::vector<float> upper(ts.size());
        juce::FloatVectorOperations::multiply(result.data(), ts.data(), -1.0f, n);
        juce::FloatVectorOperations::add(result.data(), 1.0f, n);
        juce::FloatVectorOperations::multiply(result.data(), lo, n);
        juce::FloatVectorOperations::multiply(upper.data(), ts.data(), hi, n);
        juce::FloatVectorOperations::add(result.data(), upper.data(), n);
        for (std::size_t i = 0; i < ts.size(); ++i)
            if (std::isinf(ts[i]))
                result[i] = interpolateIn(lo, hi, ts[i]);
        return result;
    }

    std::vector<float> interpolate(const std::vector<float>& ts) const
    {
        return interpolate(std::span<const float>(ts));
    }

    // Multiplies by the reciprocal of the width where the one-value form divides: the last bit may differ.
    std::vector<float> uninterpolate(std::span<const float> xs) const
    {
        const int n = static_cast<int>(xs.size());
        std::vector<float> result(xs.size());
        if (n == 0)
            return result;
        const T width = fromDomain.upperBound - fromDomain.lowerBound;
        if (width == T(0))
        {
            jassertfalse;
            return result; // all 0, as the one-value form
        }
        juce::FloatVectorOperations::add(result.data(), xs.data(), -static_cast<float>(fromDomain.lowerBound), n);
        juce::FloatVectorOperations::multiply(result.data(), 1.0f / static_cast<float>(width), n);
        return result;
    }

    std::vector<float> uninterpolate(const std::vector<float>& xs) const
    {
        return uninterpolate(std::span<const float>(xs));
    }

    std::vector<float> rescale(std::span<const float> xs) const { return interpolate(uninterpolate(xs)); }
    std::vector<float> rescale(const std::vector<float>& xs) const { return rescale(std::span<const float>(xs)); }

private:
    template <typename V> static V interpolateIn(V lo, V hi, V t)
    {
        // At ±∞ the two-product form reads 0 × ∞ as NaN (silence at −∞ dB would have no position); the limit of
        // the line is ±∞ in its direction, or the bound itself for a flat target.
        if (std::isinf(t))
            return lo == hi ? lo : lo + (hi - lo) * t;
        return lo * (V(1) - t) + hi * t;
    }
};

} // namespace kelvora::ui
