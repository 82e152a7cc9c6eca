/*
 * Converts a block of gains to decibels in order; an empty block gives an empty result.
 */
#include "ui/basics/Decibels.h"

namespace kelvora::ui
{

std::vector<float> Decibels::gainBufferToDecibels(std::span<const float> gains)
{
    std::vector<float> result(gains.size());
    // A gain of 0.5 gives about -6.02.
    for (std::size_t i = 0; i < gains.size(); ++i)
        result[i] = 20.0f * std::log10(gains[i] / 1.0f);
    return result;
}

} // namespace kelvora::ui
