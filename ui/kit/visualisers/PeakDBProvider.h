#pragma once

#include "ui/basics/reactive/ObservableObject.h"

namespace kelvora::ui
{

// The highest peak since the last reset, in decibels (−∞ before any), for a numeric read-out.
class PeakDBProvider
{
public:
    virtual ~PeakDBProvider() = default;
    virtual float maxPeakDBAfterReset() const = 0;
    virtual void resetPeaks() = 0;
};

// A peak provider that announces each change of its maximum before it happens.
class ObservablePeakDBProvider : public virtual PeakDBProvider, public virtual ObservableObject
{
};

} // namespace kelvora::ui
