# Every third-party library comes from Debian packages (scripts/packages/*.txt).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
if(TALVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
# PortAudio comes in as its static library (same package): only that one exports the hook that
# sends the library's own diagnostics ("Expression '...' failed in ...") to our log rather than
# standard error. It needs the libraries its shared form would have brought along.
find_library(TALVEX_PORTAUDIO_STATIC NAMES libportaudio.a REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
add_library(talvex_portaudio INTERFACE)
target_include_directories(talvex_portaudio INTERFACE ${PORTAUDIO_INCLUDE_DIRS})
target_link_libraries(talvex_portaudio INTERFACE ${TALVEX_PORTAUDIO_STATIC} PkgConfig::JACK PkgConfig::ALSA m Threads::Threads)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# GModule's flags make every program linked with GTK export all of its own symbols, for
# GtkBuilder's signal autoconnection, which looks handlers up by name in the program. Nothing
# here builds an interface that way or looks up a symbol of the program itself; the export only
# put some 1,700 of them in the dynamic symbol table, pages that every run of a program maps.
foreach(gtk_target GTK WEBKIT)
  get_target_property(gtk_link_options PkgConfig::${gtk_target} INTERFACE_LINK_OPTIONS)
  if(gtk_link_options)
    list(REMOVE_ITEM gtk_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${gtk_target} PROPERTIES INTERFACE_LINK_OPTIONS "${gtk_link_options}")
  endif()
endforeach()
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst xi)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
