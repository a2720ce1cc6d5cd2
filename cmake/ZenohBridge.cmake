# Our Rust crate over the zenoh crate, built by cargo and linked statically. cmake/BridgeCache.cmake
# builds it once per machine: every build folder (clones, the wheel's, the sanitizers') copies the
# library stored under the hash of the crate's files and toolchain.
set(KORVO_BRIDGE_DIR ${PROJECT_SOURCE_DIR}/src/middleware/bridge)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(_korvo_cache_default $ENV{XDG_CACHE_HOME}/korvo-vyr)
else()
  set(_korvo_cache_default $ENV{HOME}/.cache/korvo-vyr)
endif()
set(KORVO_CACHE_DIR ${_korvo_cache_default} CACHE PATH
    "Per-user folder of build outputs shared by every build of this machine")
set(KORVO_CARGO_TARGET_DIR ${KORVO_CACHE_DIR}/cargo CACHE PATH "cargo target directory")
set(KORVO_BRIDGE_LIB ${CMAKE_BINARY_DIR}/bridge/libkorvo_zenoh_bridge.a)

find_program(CARGO cargo HINTS $ENV{HOME}/.cargo/bin REQUIRED)
get_filename_component(_korvo_cargo_bin ${CARGO} DIRECTORY)
find_program(RUSTC rustc HINTS ${_korvo_cargo_bin} $ENV{HOME}/.cargo/bin REQUIRED)
file(GLOB_RECURSE KORVO_BRIDGE_INPUTS CONFIGURE_DEPENDS ${KORVO_BRIDGE_DIR}/src/*
     ${KORVO_BRIDGE_DIR}/vendor/*)

add_custom_command(
  OUTPUT ${KORVO_BRIDGE_LIB}
  COMMAND ${CMAKE_COMMAND} -DCARGO=${CARGO} -DRUSTC=${RUSTC} -DCRATE_DIR=${KORVO_BRIDGE_DIR}
          -DTARGET_DIR=${KORVO_CARGO_TARGET_DIR} -DCACHE_DIR=${KORVO_CACHE_DIR}
          -DOUTPUT=${KORVO_BRIDGE_LIB} -P ${CMAKE_CURRENT_LIST_DIR}/BridgeCache.cmake
  DEPENDS ${KORVO_BRIDGE_INPUTS} ${KORVO_BRIDGE_DIR}/Cargo.toml ${KORVO_BRIDGE_DIR}/Cargo.lock
          ${CMAKE_CURRENT_LIST_DIR}/BridgeCache.cmake
  COMMENT "Building the zenoh bridge crate (cargo, or this machine's stored build)")
if(KORVO_SANITIZE STREQUAL "thread")
  # ThreadSanitizer leaves alone the C library calls (memcpy, free, recv, ...) of uninstrumented
  # code only when that code is a module of its own (tests/sanitizers/tsan.supp,
  # called_from_lib): the same archive, linked whole into a shared library.
  set(KORVO_BRIDGE_LINKED ${CMAKE_BINARY_DIR}/libkorvo_zenoh_bridge.so)
  add_custom_command(
    OUTPUT ${KORVO_BRIDGE_LINKED}
    COMMAND ${CMAKE_CXX_COMPILER} -shared -o ${KORVO_BRIDGE_LINKED} -Wl,--whole-archive
            ${KORVO_BRIDGE_LIB} -Wl,--no-whole-archive -lpthread -ldl -lm
    DEPENDS ${KORVO_BRIDGE_LIB}
    COMMENT "Linking the zenoh bridge as a shared library for ThreadSanitizer")
else()
  set(KORVO_BRIDGE_LINKED ${KORVO_BRIDGE_LIB})
endif()
# Only the links wait for the crate: its header is a source file, so every compilation may start
# while cargo runs. Ninja knows the rule of the library's path from this target, and every link
# that names the path depends on it.
add_custom_target(korvo_zenoh_bridge_build ALL DEPENDS ${KORVO_BRIDGE_LINKED})

add_library(korvo_zenoh_bridge INTERFACE)
add_library(korvo::zenoh_bridge ALIAS korvo_zenoh_bridge)
target_include_directories(korvo_zenoh_bridge INTERFACE ${KORVO_BRIDGE_DIR}/include)
target_link_libraries(korvo_zenoh_bridge INTERFACE ${KORVO_BRIDGE_LINKED} Threads::Threads
                      ${CMAKE_DL_LIBS} m)
