#include "core/storage/ValueTreeUtils.h"

namespace kelvora::ValueTreeUtils
{

FileIOUtils::FileIOResult<juce::ValueTree> loadValueTree(const juce::File& file, const ValueTreeLoadOption& option)
{
    auto loaded = FileIOUtils::loadFileAsString(file, {option.translator});
    if (auto* error = std::get_if<FileIOUtils::ErrorInfo>(&loaded))
        return *error;

    const auto xml = juce::parseXML(std::get<juce::String>(loaded));
    if (xml == nullptr)
        return juce::ValueTree();
    return juce::ValueTree::fromXml(*xml);
}

FileIOUtils::ErrorInfo saveValueTree(const juce::File& file, const juce::ValueTree& tree,
                                     const ValueTreeSaveOption& option)
{
    const auto xml = tree.createXml();
    const FileIOUtils::Writer writer = [&xml](juce::OutputStream* out)
    {
        if (xml != nullptr)
            xml->writeTo(*out, juce::XmlElement::TextFormat());
        return FileIOUtils::ErrorInfo{};
    };

    FileIOUtils::NullTranslator plain;
    FileIOUtils::ISaveTranslator& translator = option.translator != nullptr ? *option.translator : plain;
    return FileIOUtils::saveFile(file, translator, writer);
}

} // namespace kelvora::ValueTreeUtils
