# The kit's two background pictures are made at build time by a small generator, which writes the
# PNG files into the build and their base64 text into a generated source of the kelvora library.
find_package(ZLIB REQUIRED)
add_executable(background_pictures ${CMAKE_CURRENT_SOURCE_DIR}/tools/pictures/BackgroundPictures.cpp)
target_link_libraries(background_pictures PRIVATE ZLIB::ZLIB)
target_compile_options(background_pictures PRIVATE -Wall -Wextra)

set(KELVORA_PICTURES_DIR ${CMAKE_BINARY_DIR}/generated/pictures)
set(KELVORA_PICTURES_SOURCE ${KELVORA_PICTURES_DIR}/EmbeddedPictures.cpp)
add_custom_command(
  OUTPUT ${KELVORA_PICTURES_SOURCE} ${KELVORA_PICTURES_DIR}/bg.png ${KELVORA_PICTURES_DIR}/bgDarkMode.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVORA_PICTURES_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:background_pictures> ${KELVORA_PICTURES_SOURCE} ${KELVORA_PICTURES_DIR}
  DEPENDS background_pictures
  COMMENT "Generating the background pictures"
  VERBATIM)
