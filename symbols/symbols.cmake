# Libraries of the bar-code and QR-code commands.
#
# Zint ships no pkg-config file, so its header and library are looked up directly;
# libqrencode comes through pkg-config. The module links qn_zint and qn_qrencode (or
# qn_symbol_libs, both together); the symbol tests and benchmarks link qn_symbol_libs.
include_guard(GLOBAL)

if(NOT TARGET qn_symbol_libs)
  find_path(QN_ZINT_INCLUDE_DIR zint.h REQUIRED)
  find_library(QN_ZINT_LIBRARY zint REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QN_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

  # One target per library (qn_zint, qn_qrencode) and both together (qn_symbol_libs).
  add_library(qn_zint INTERFACE)
  target_include_directories(qn_zint INTERFACE ${QN_ZINT_INCLUDE_DIR})
  target_link_libraries(qn_zint INTERFACE ${QN_ZINT_LIBRARY})
  add_library(qn_qrencode INTERFACE)
  target_link_libraries(qn_qrencode INTERFACE PkgConfig::QN_QRENCODE)
  add_library(qn_symbol_libs INTERFACE)
  target_link_libraries(qn_symbol_libs INTERFACE qn_zint qn_qrencode)
endif()
