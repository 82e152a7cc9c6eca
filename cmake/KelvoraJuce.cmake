# JUCE's modules compiled once into a static library. JUCE modules are interface targets that
# add their sources to every consumer; linking them privately here and re-exporting their
# include paths and definitions keeps one copy for the library, the tests and the tools.
add_library(kelvora_juce STATIC)

target_link_libraries(kelvora_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_dsp
  PUBLIC
    juce::juce_recommended_config_flags)

target_compile_definitions(kelvora_juce
  PUBLIC
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    # Tests pump the message loop with runDispatchLoopUntil.
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  INTERFACE
    $<TARGET_PROPERTY:kelvora_juce,COMPILE_DEFINITIONS>)

target_include_directories(kelvora_juce
  INTERFACE $<TARGET_PROPERTY:kelvora_juce,INCLUDE_DIRECTORIES>)

# Under AddressSanitizer the modules named here go uninstrumented; juce_core and juce_audio_basics, whose
# routines our code hands counts and pointers, and any module not named, stay instrumented (cmake/Sanitizers.cmake).
# juce_gui_extra comes with juce_audio_processors.
set(kelvora_juce_uninstrumented_sources)
foreach(module juce_events juce_data_structures juce_cryptography juce_audio_formats juce_audio_processors
               juce_gui_extra juce_gui_basics juce_graphics juce_dsp)
  get_target_property(module_sources juce::${module} INTERFACE_JUCE_MODULE_SOURCES)
  list(APPEND kelvora_juce_uninstrumented_sources ${module_sources})
endforeach()
kelvora_third_party_sanitizer_flags(TARGET kelvora_juce UNINSTRUMENTED ${kelvora_juce_uninstrumented_sources})

# Debian's JUCE decodes images with the system's libpng and libjpeg (juce-modules-source depends on
# their -dev packages), which its module metadata does not name.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(kelvora_juce PUBLIC PNG::PNG JPEG::JPEG)
