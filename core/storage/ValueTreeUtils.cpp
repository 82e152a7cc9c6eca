/*
 * Moves a value tree to and from an XML file, through an optional translator. Loading checks the
 * size on disk, then the decoded text, and only then parses; a refusal at either check gives an
 * invalid tree, not an error. Saving builds the XML first and hands a writer to the file layer.
 */
#include "core/storage/ValueTreeUtils.h"

#include "core/storage/XmlLimits.h"

namespace kelvora::ValueTreeUtils
{

FileIOUtils::FileIOResult<juce::ValueTree> loadValueTree(const juce::File& file, const ValueTreeLoadOption& option)
{
    // A file far beyond the limit is not even read into memory; the cipher adds up to one block.
    if (file.existsAsFile() && !XmlLimits::admitSize(file.getSize() - 8, file.getFullPathName().toStdString()))
        return juce::ValueTree();

    auto loaded = FileIOUtils::loadFileAsString(file, {option.translator});
    if (auto* error = std::get_if<FileIOUtils::ErrorInfo>(&loaded))
        return *error;

    const auto& text = std::get<juce::String>(loaded);
    // The first check lets through 8 bytes over the limit, so a file of 1048584 bytes gets this
    // far; here the decoded text must fit 1048576 exactly.
    if (!XmlLimits::admit(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()),
                          file.getFullPathName().toStdString()))
        return juce::ValueTree();
    const auto xml = juce::parseXML(text);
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
        // An invalid tree has no XML, and the writer then puts nothing in the stream.
        if (xml != nullptr)
            xml->writeTo(*out, juce::XmlElement::TextFormat());
        return FileIOUtils::ErrorInfo{};
    };

    FileIOUtils::NullTranslator plain;
    FileIOUtils::ISaveTranslator& translator = option.translator != nullptr ? *option.translator : plain;
    return FileIOUtils::saveFile(file, translator, writer);
}

} // namespace kelvora::ValueTreeUtils
