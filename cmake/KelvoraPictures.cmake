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

# The two pictures of the window's not-found page, made the same way.
add_executable(not_found_pictures ${CMAKE_CURRENT_SOURCE_DIR}/tools/pictures/NotFoundPictures.cpp)
target_link_libraries(not_found_pictures PRIVATE ZLIB::ZLIB)
target_compile_options(not_found_pictures PRIVATE -Wall -Wextra)
set(KELVORA_NOT_FOUND_PICTURES_SOURCE ${KELVORA_PICTURES_DIR}/NotFoundPictures.cpp)
add_custom_command(
  OUTPUT ${KELVORA_NOT_FOUND_PICTURES_SOURCE} ${KELVORA_PICTURES_DIR}/rack_not_found.png
         ${KELVORA_PICTURES_DIR}/rack_not_found_dark.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVORA_PICTURES_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:not_found_pictures> ${KELVORA_NOT_FOUND_PICTURES_SOURCE} ${KELVORA_PICTURES_DIR}
  DEPENDS not_found_pictures
  COMMENT "Generating the not-found pictures"
  VERBATIM)
list(APPEND KELVORA_PICTURES_SOURCE ${KELVORA_NOT_FOUND_PICTURES_SOURCE})
