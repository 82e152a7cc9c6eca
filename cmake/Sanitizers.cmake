# Sanitizers apply to everything the project compiles. JUCE's module sources are the one exception, set in
# KelvoraJuce.cmake and KelvoraVst3Client.cmake.
#
# The sanitizer builds are test builds, compiled at -O1 with line tables (-g1) whatever the build type says:
# -O1 is the level the sanitizers' own documentation recommends, and line tables name every frame of a report,
# inlined frames included. -O2 with full variable information cost two and a half times the CPU time and found
# nothing more. A developer who wants the debugger's locals configures with -DKELVORA_SANITIZER_FLAGS="-O1 -g".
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

# JUCE's own sources: the largest translation units of the build (juce_gui_basics alone took minutes under
# AddressSanitizer with full debug information). Under AddressSanitizer they are not instrumented: its runtime
# still checks every allocation and intercepted call they make, and every access our instrumented code makes,
# including to JUCE's objects; a fault inside JUCE's own code is not what our suites look for. Mixing is safe
# for AddressSanitizer and UndefinedBehaviorSanitizer, which keep no state that uninstrumented code must update.
# ThreadSanitizer must see every atomic access and lock in the process to order them, so there JUCE stays
# instrumented; both get line tables only.
function(kelvora_third_party_sanitizer_flags)
  if(KELVORA_SANITIZE STREQUAL "address")
    set(options -fno-sanitize=all -g1)
  elseif(KELVORA_SANITIZE STREQUAL "thread")
    set(options -g1)
  else()
    return()
  endif()
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES" ${ARGN})
  if(ARG_TARGET)
    target_compile_options(${ARG_TARGET} PRIVATE ${options})
  endif()
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${options})
  endif()
endfunction()
