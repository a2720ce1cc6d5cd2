# The live view's page built into korvo-sim: every file of KORVO_VIEW_WEB_FILES (made by
# cmake/ViewBundle.cmake) is included whole by the assembler (.incbin) and listed in a table of
# view::ViewAssets(). Without them, the table is empty and `korvo-sim --view` says so.
function(korvo_view_assets target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/view_assets)
  if(NOT KORVO_VIEW_WEB_FOUND)
    string(CONCAT cpp "#include \"sim/view/view_assets.hpp\"\n"
           "namespace korvo::sim::view {\n"
           "std::span<const ViewAsset> ViewAssets() { return {}; }\n"
           "}  // namespace korvo::sim::view\n")
    file(GENERATE OUTPUT ${out}/view_assets.cpp CONTENT "${cpp}")
    target_sources(${target} PRIVATE ${out}/view_assets.cpp)
    return()
  endif()
  set(asm "")
  set(decls "")
  set(entries "")
  set(index 0)
  foreach(file IN LISTS KORVO_VIEW_WEB_FILES)
    get_filename_component(name ${file} NAME)
    get_filename_component(ext ${file} LAST_EXT)
    set(type "application/octet-stream")
    if(ext STREQUAL ".html")
      set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
      set(type "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
      set(type "text/css; charset=utf-8")
    elseif(ext STREQUAL ".png")
      set(type "image/png")
    elseif(ext STREQUAL ".svg")
      set(type "image/svg+xml")
    endif()
    set(sym korvo_view_asset_${index})
    string(APPEND asm "  .section .rodata\n  .balign 16\n  .globl ${sym}\n  .hidden ${sym}\n"
                      "${sym}:\n  .incbin \"${file}\"\n  .globl ${sym}_end\n  .hidden ${sym}_end\n"
                      "${sym}_end:\n")
    string(APPEND decls "extern const char ${sym}[];\nextern const char ${sym}_end[];\n")
    string(APPEND entries "    {\"${name}\", \"${type}\", {${sym}, static_cast<std::size_t>(${sym}_end - ${sym})}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm "  .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT ${out}/view_assets.S CONTENT "${asm}")
  string(CONCAT cpp "#include \"sim/view/view_assets.hpp\"\n\nextern \"C\" {\n${decls}}\n\n"
         "namespace korvo::sim::view {\n\nstd::span<const ViewAsset> ViewAssets() {\n"
         "  static const ViewAsset assets[] = {\n${entries}  };\n  return assets;\n}\n\n"
         "}  // namespace korvo::sim::view\n")
  file(GENERATE OUTPUT ${out}/view_assets.cpp CONTENT "${cpp}")
  set_source_files_properties(${out}/view_assets.S PROPERTIES OBJECT_DEPENDS "${KORVO_VIEW_WEB_FILES}")
  target_sources(${target} PRIVATE ${out}/view_assets.S ${out}/view_assets.cpp)
  add_dependencies(${target} korvo_view_web)
endfunction()
