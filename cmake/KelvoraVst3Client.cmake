# JUCE 7.0.5's VST3 client copies each bus's channel mapping, a std::vector inside, for every block it processes
# (ClientBufferMapperData::setUpInputChannels in juce_VST3Common.h): one heap allocation per block on the host's
# audio thread. The bundles compile the client against a copy of that one header, made here in the build tree,
# that takes the mapping by reference. The installed JUCE is left as it is. When the line is not found (another
# JUCE), configuring fails, so that the change is looked at again rather than silently left out.
get_target_property(kelvora_juce_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
set(kelvora_vst3_common_source "${kelvora_juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h")
set(kelvora_vst3_client_source "${kelvora_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(KELVORA_VST3_CLIENT_DIR "${CMAKE_BINARY_DIR}/juce-vst3-client")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kelvora_vst3_common_source}")

file(READ "${kelvora_vst3_common_source}" kelvora_text)
set(kelvora_copy_line "            const auto mapping = map[busIndex];\n")
string(FIND "${kelvora_text}" "${kelvora_copy_line}" kelvora_first)
string(FIND "${kelvora_text}" "${kelvora_copy_line}" kelvora_last REVERSE)
if(kelvora_first EQUAL -1 OR NOT kelvora_first EQUAL kelvora_last)
  message(FATAL_ERROR "${kelvora_vst3_common_source} does not hold the per-block copy of the channel mapping "
                      "exactly once; see cmake/KelvoraVst3Client.cmake.")
endif()
string(REPLACE "${kelvora_copy_line}" "            const auto& mapping = map[busIndex];\n" kelvora_text
               "${kelvora_text}")
# The client source below checks for this mark, so a build that found Debian's header first fails.
string(APPEND kelvora_text "\n#define KELVORA_VST3_MAPPING_BY_REFERENCE 1\n")

# Written through a scratch file and copied only when different, so that configuring again rebuilds nothing.
set(kelvora_header "${KELVORA_VST3_CLIENT_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
file(WRITE "${kelvora_header}.new" "${kelvora_text}")
file(COPY_FILE "${kelvora_header}.new" "${kelvora_header}" ONLY_IF_DIFFERENT)
file(REMOVE "${kelvora_header}.new")

set(kelvora_client "${KELVORA_VST3_CLIENT_DIR}/juce_audio_plugin_client_VST3.cpp")
file(WRITE "${kelvora_client}.new"
  "// Made by cmake/KelvoraVst3Client.cmake: JUCE's VST3 client, with the patched juce_VST3Common.h found first.\n"
  "#include <juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp>\n"
  "#if ! KELVORA_VST3_MAPPING_BY_REFERENCE\n"
  " #error \"JUCE's VST3 client was compiled with the installed juce_VST3Common.h, not the patched copy\"\n"
  "#endif\n")
file(COPY_FILE "${kelvora_client}.new" "${kelvora_client}" ONLY_IF_DIFFERENT)
file(REMOVE "${kelvora_client}.new")

# Every bundle's VST3 target takes the client's source from JUCE's interface target: swap it for the copy.
get_target_property(kelvora_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND kelvora_sources "${kelvora_vst3_client_source}" kelvora_index)
if(kelvora_index EQUAL -1)
  message(FATAL_ERROR "juce_audio_plugin_client_VST3 does not compile ${kelvora_vst3_client_source}; "
                      "see cmake/KelvoraVst3Client.cmake.")
endif()
list(REMOVE_AT kelvora_sources ${kelvora_index})
list(APPEND kelvora_sources "${kelvora_client}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${kelvora_sources}")
# JUCE's VST3 client is compiled like JUCE's plug-in-hosting sources (cmake/Sanitizers.cmake).
kelvora_third_party_sanitizer_flags(SOURCES "${kelvora_client}" UNINSTRUMENTED "${kelvora_client}")

# The patched header's folder comes before JUCE's modules for the bundle's VST3 target.
function(kelvora_use_patched_vst3_client target)
  target_include_directories(${target} BEFORE PRIVATE "${KELVORA_VST3_CLIENT_DIR}")
endfunction()
