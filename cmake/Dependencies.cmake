# Third-party libraries. On Linux they come from Debian's packages; the
# Windows cross-build reaches the header-only ones through a folder of
# symlinks (see mingw-w64-x86_64.cmake) so that glibc's headers stay out.
find_package(Threads REQUIRED)

add_library(qv_thirdparty INTERFACE)
target_link_libraries(qv_thirdparty INTERFACE Threads::Threads)
# Header-only fmt keeps the Windows build free of a cross-built libfmt.
target_compile_definitions(qv_thirdparty INTERFACE FMT_HEADER_ONLY
  BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
# Boost 1.74's asio/awaitable.hpp uses std::exchange without including
# <utility>; with g++ 12's leaner headers it then fails to compile.
target_compile_options(qv_thirdparty INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-include utility>)

if(QV_WINDOWS)
  target_include_directories(qv_thirdparty SYSTEM INTERFACE "${QV_WIN_HEADERS}")
  target_compile_definitions(qv_thirdparty INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
    NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
  target_link_libraries(qv_thirdparty INTERFACE ws2_32 mswsock bcrypt)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  find_package(Boost 1.74 REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(qv_thirdparty INTERFACE Boost::headers nlohmann_json::nlohmann_json)
endif()
