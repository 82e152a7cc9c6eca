#pragma once

#include "core/storage/FileIOUtils.h"

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

namespace kelvora::ValueTreeUtils
{

struct ValueTreeLoadOption
{
    std::shared_ptr<FileIOUtils::ILoadTranslator> translator; // null reads plain XML
};

struct ValueTreeSaveOption
{
    std::shared_ptr<FileIOUtils::ISaveTranslator> translator; // null writes plain XML
};

// The tree in the file. A missing file, or content that is not XML, gives an invalid tree and
// counts as a success; every property comes back as text.
FileIOUtils::FileIOResult<juce::ValueTree> loadValueTree(const juce::File& file, const ValueTreeLoadOption& option);

// The whole tree as XML (UTF-8 declaration, "\r\n" line ends, lines wrapped at 60 characters).
FileIOUtils::ErrorInfo saveValueTree(const juce::File& file, const juce::ValueTree& tree,
                                     const ValueTreeSaveOption& option);

} // namespace kelvora::ValueTreeUtils
