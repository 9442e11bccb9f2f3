# Libraries of the bar-code and QR-code commands.
#
# Zint ships no pkg-config file, so its header and library are looked up directly;
# libqrencode comes through pkg-config. Both end up behind one INTERFACE target,
# qn_symbol_libs, which the module and the symbol tests link.
include_guard(GLOBAL)

if(NOT TARGET qn_symbol_libs)
  find_path(QN_ZINT_INCLUDE_DIR zint.h REQUIRED)
  find_library(QN_ZINT_LIBRARY zint REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QN_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

  add_library(qn_symbol_libs INTERFACE)
  target_include_directories(qn_symbol_libs INTERFACE ${QN_ZINT_INCLUDE_DIR})
  target_link_libraries(qn_symbol_libs INTERFACE ${QN_ZINT_LIBRARY} PkgConfig::QN_QRENCODE)
endif()
