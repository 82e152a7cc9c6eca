# The sanitizers instrument everything the project compiles, except, under AddressSanitizer, the JUCE sources listed
# below, and, under ThreadSanitizer, the allocation functions of realtime_bundle_tests (tests/CMakeLists.txt).
# Debian's libraries (gRPC, protobuf, spdlog, the C++ library) are not compiled here and are never instrumented.
#
# The sanitizer builds are test builds, compiled at -O1 with line tables (-g1) whatever the build type says:
# -O1 is the level the sanitizers' own documentation recommends, and line tables name every frame of a report,
# inlined frames included. Full variable information at -O2 made each source cost about twice as much to compile.
# A developer who wants the debugger's locals configures with -DKELVORA_SANITIZER_FLAGS="-O1 -g".
set(KELVORA_SANITIZER_FLAGS "-O1 -g1" CACHE STRING "Optimisation and debug-information flags of the sanitizer builds")
separate_arguments(kelvora_sanitizer_flags UNIX_COMMAND "${KELVORA_SANITIZER_FLAGS}")
if(KELVORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                      ${kelvora_sanitizer_flags})
  add_link_options(-fsanitize=address,undefined)
elseif(KELVORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${kelvora_sanitizer_flags})
  add_link_options(-fsanitize=thread)
elseif(NOT KELVORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KELVORA_SANITIZE must be '', 'address' or 'thread'")
endif()

# JUCE's own sources, the largest translation units of the build (juce_gui_basics alone took minutes under
# AddressSanitizer with full debug information), get line tables only.
#
# Under AddressSanitizer (with UndefinedBehaviorSanitizer) these are compiled without any instrumentation:
# juce_events, juce_data_structures, juce_cryptography, juce_audio_formats, juce_dsp, the GUI modules (juce_graphics,
# juce_gui_basics, juce_gui_extra), the plug-in-hosting module juce_audio_processors, and the bundles' VST3 client
# (KelvoraJuce.cmake, KelvoraVst3Client.cmake). Instrumented are our code with the JUCE code inlined into it,
# juce_core and juce_audio_basics, whose compiled routines our code hands counts and pointers (FloatVectorOperations,
# which AudioBuffer's inline methods call too, MemoryBlock, String), and the bundles' other plug-in client files
# (juce_audio_plugin_client_utils.cpp and the other formats' files, next to empty on Linux).
# What the uninstrumented sources miss: an out-of-bounds access or use after free made by their own compiled code,
# into their memory or ours (a buffer too short for juce::dsp::FFT::perform, a key length beyond its bytes for
# juce::BlowFish, a bitmap written past its end in juce_graphics), and any undefined behaviour in them. What is still
# reported there: the allocations, frees and leaks they make, the C library calls the runtime intercepts (memcpy,
# strlen and the like, unless inlined), and every access by instrumented code, to JUCE's objects too. Mixing is safe
# for AddressSanitizer and UndefinedBehaviorSanitizer, which keep no state that uninstrumented code must update.
# ThreadSanitizer must see every atomic access and lock in the process to order them, so under it all of JUCE stays
# instrumented.
#
# Instrumented or not, AddressSanitizer guards only the edges of a heap block, and juce::AudioBuffer keeps its
# channel pointers and every channel's samples in one block, channel after channel, with 32 spare bytes after the
# last (juce_AudioSampleBuffer.h; setSize also rounds each channel up to a multiple of 4 samples, and with
# avoidReallocating keeps a larger block). A write a few samples past one channel's end lands in the next channel,
# the rounding or the spare bytes, inside the block, and goes unreported although juce_audio_basics is instrumented:
# only a test that reads the samples back finds it.
#
# kelvora_third_party_sanitizer_flags([TARGET <target>] [SOURCES <file>...] [UNINSTRUMENTED <file>...]): line
# tables for the target's or the files' sources; under AddressSanitizer, no instrumentation for UNINSTRUMENTED.
function(kelvora_third_party_sanitizer_flags)
  if(NOT KELVORA_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES;UNINSTRUMENTED" ${ARGN})
  if(ARG_TARGET)
    target_compile_options(${ARG_TARGET} PRIVATE -g1)
  endif()
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -g1)
  endif()
  if(ARG_UNINSTRUMENTED AND KELVORA_SANITIZE STREQUAL "address")
    set_property(SOURCE ${ARG_UNINSTRUMENTED} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
  endif()
endfunction()
