# Builds the zenoh bridge crate once per machine (cmake -P, from ZenohBridge.cmake).
#
# The static library is stored under CACHE_DIR/bridge/<key>, where the key is a hash of
# everything that goes into it: the crate's files (sources, Cargo.toml, Cargo.lock, the patched
# crates of vendor/), the Rust toolchain's version, and the environment that changes how cargo
# compiles. A build whose key is stored copies the stored library and runs no cargo at all, so a
# second clone, the wheel's build and the sanitizer builds reuse the first build's output, and a
# changed file or toolchain can never reuse a stale one. Otherwise cargo builds into TARGET_DIR,
# one folder per machine, so that a change to our crate recompiles only our crate.
#
# Variables: CARGO, RUSTC, CRATE_DIR, TARGET_DIR, CACHE_DIR, OUTPUT.
cmake_minimum_required(VERSION 3.22)

foreach(var CARGO RUSTC CRATE_DIR TARGET_DIR CACHE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BridgeCache.cmake: ${var} is not set")
  endif()
endforeach()

set(library libkorvo_zenoh_bridge.a)
set(kept_keys 4)  # stored libraries kept per machine, the most recently used

# The key.
file(GLOB_RECURSE inputs LIST_DIRECTORIES false RELATIVE ${CRATE_DIR} ${CRATE_DIR}/*)
list(FILTER inputs EXCLUDE REGEX "^target/")
list(SORT inputs)
set(manifest "")
foreach(input IN LISTS inputs)
  file(SHA256 ${CRATE_DIR}/${input} digest)
  string(APPEND manifest "${input} ${digest}\n")
endforeach()
foreach(tool RUSTC CARGO)
  execute_process(COMMAND ${${tool}} -vV OUTPUT_VARIABLE version RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${${tool}} -vV failed: is the Rust toolchain installed?")
  endif()
  string(APPEND manifest "${version}")
endforeach()
foreach(var RUSTFLAGS CARGO_ENCODED_RUSTFLAGS CARGO_BUILD_RUSTFLAGS CARGO_BUILD_TARGET RUSTC_WRAPPER
            CARGO_PROFILE_RELEASE_OPT_LEVEL CARGO_PROFILE_RELEASE_LTO
            CARGO_PROFILE_RELEASE_CODEGEN_UNITS CARGO_PROFILE_RELEASE_DEBUG)
  string(APPEND manifest "${var}=$ENV{${var}}\n")
endforeach()
string(SHA256 key "${manifest}")
string(SUBSTRING ${key} 0 32 key)

set(store ${CACHE_DIR}/bridge)
set(stored ${store}/${key}/${library})

if(NOT EXISTS ${stored})
  file(MAKE_DIRECTORY ${store})
  # One build at a time per machine: cargo locks its target folder too, but the library it leaves
  # there must be stored before another build overwrites it.
  file(LOCK ${store}/build.lock GUARD PROCESS TIMEOUT 7200 RESULT_VARIABLE locked)
  if(NOT locked STREQUAL "0")
    message(FATAL_ERROR "Could not lock ${store}/build.lock: ${locked}")
  endif()
  if(NOT EXISTS ${stored})
    execute_process(
      COMMAND ${CARGO} build --release --locked --manifest-path ${CRATE_DIR}/Cargo.toml
              --target-dir ${TARGET_DIR}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cargo could not build the zenoh bridge (${failed})")
    endif()
    file(MAKE_DIRECTORY ${store}/${key})
    file(COPY_FILE ${TARGET_DIR}/release/${library} ${stored}.partial)
    file(RENAME ${stored}.partial ${stored})
    # Forget all but the most recently used libraries.
    file(GLOB keys LIST_DIRECTORIES true ${store}/*)
    list(FILTER keys EXCLUDE REGEX "build\\.lock$")
    set(dated "")
    foreach(dir IN LISTS keys)
      file(TIMESTAMP ${dir}/${library} used "%Y%m%d%H%M%S" UTC)
      list(APPEND dated "${used}|${dir}")
    endforeach()
    list(SORT dated ORDER DESCENDING)
    list(LENGTH dated count)
    if(count GREATER kept_keys)
      list(SUBLIST dated ${kept_keys} -1 old)
      foreach(entry IN LISTS old)
        string(REGEX REPLACE "^[^|]*\\|" "" dir "${entry}")
        file(REMOVE_RECURSE ${dir})
      endforeach()
    endif()
  endif()
  file(LOCK ${store}/build.lock RELEASE)
endif()

# The build's copy: left alone when it already holds this key's library, so that nothing that
# links it is linked again.
if(EXISTS ${OUTPUT} AND EXISTS ${OUTPUT}.key)
  file(READ ${OUTPUT}.key had)
else()
  set(had "")
endif()
if(NOT had STREQUAL key OR NOT EXISTS ${OUTPUT})
  get_filename_component(output_dir ${OUTPUT} DIRECTORY)
  file(MAKE_DIRECTORY ${output_dir})
  file(COPY_FILE ${stored} ${OUTPUT}.partial)
  file(RENAME ${OUTPUT}.partial ${OUTPUT})
  file(WRITE ${OUTPUT}.key ${key})
endif()
file(TOUCH_NOCREATE ${stored})  # marks it used, for the pruning above
