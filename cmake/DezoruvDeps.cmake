# System libraries, all from Debian packages (scripts/setup.sh installs them).
# Each becomes one imported target `dz::<name>`; every library is used by one module of ours.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(DZ_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(DZ_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(DZ_FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(DZ_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(DZ_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(DZ_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(DZ_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(DZ_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenGL REQUIRED)

add_library(dz::sdl2 ALIAS PkgConfig::DZ_SDL2)
add_library(dz::ffmpeg ALIAS PkgConfig::DZ_FFMPEG)
add_library(dz::fftw ALIAS PkgConfig::DZ_FFTW)
add_library(dz::png ALIAS PkgConfig::DZ_PNG)
add_library(dz::gtk ALIAS PkgConfig::DZ_GTK)
add_library(dz::icu ALIAS PkgConfig::DZ_ICU)
add_library(dz::archive ALIAS PkgConfig::DZ_ARCHIVE)
add_library(dz::xxhash ALIAS PkgConfig::DZ_XXHASH)

# Dear ImGui 1.86: the library from libimgui-dev, the SDL2 and OpenGL 3 backends compiled from
# the sources that the package installs.
find_path(DZ_IMGUI_INCLUDE imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(DZ_IMGUI_LIB imgui REQUIRED)
find_path(DZ_IMGUI_BACKENDS imgui_impl_sdl.cpp
  PATHS /usr/share/doc/libimgui-dev/examples/backends NO_DEFAULT_PATH)
if(DZ_IMGUI_BACKENDS)
  add_library(dz_imgui STATIC
    ${DZ_IMGUI_BACKENDS}/imgui_impl_sdl.cpp
    ${DZ_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
  # -fno-sanitize=bounds: 1.86's GL loader fills a 54-entry union through its 53-entry `ptr`
  # view (in memory, out of that array's bounds); a sanitizer build would stop there.
  target_compile_options(dz_imgui PRIVATE -w -fno-sanitize=bounds)
  set(dz_imgui_scope PUBLIC)
else()
  # Images that drop /usr/share/doc: the package's library carries the same backends built.
  message(STATUS "ImGui backend sources not found; using the ones inside libimgui")
  add_library(dz_imgui INTERFACE)
  set(dz_imgui_scope INTERFACE)
endif()
target_include_directories(dz_imgui SYSTEM ${dz_imgui_scope} ${DZ_IMGUI_INCLUDE} ${DZ_IMGUI_INCLUDE}/backends)
target_link_libraries(dz_imgui ${dz_imgui_scope} ${DZ_IMGUI_LIB} stb PkgConfig::DZ_SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
add_library(dz::imgui ALIAS dz_imgui)

if(DZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(DZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
