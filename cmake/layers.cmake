# Layers that only look down, enforced by include paths.
#
# Each layer's headers are reachable only through an include root of its
# own, made in the build tree: a folder holding links to the layer's
# headers under the prefix they are included by ("support/calendar.h",
# "host/sqlite/sqlite_host.h"). A target sees a layer only when it links
# it (PUBLIC roots) or is that layer (PRIVATE roots), so an include of a
# layer above, or of another layer's internals, fails to compile.
set(AXE_LAYER_ROOT ${PROJECT_BINARY_DIR}/layers)

# axe_layer_headers(<target> PUBLIC|PRIVATE|INTERFACE <prefix> <folder>)
# Links every header of <folder> (not of its subfolders) into the
# target's include root for that scope, under <prefix>.
function(axe_layer_headers target scope prefix folder)
  string(TOLOWER ${scope} scope_name)
  set(root ${AXE_LAYER_ROOT}/${target}-${scope_name})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(REMOVE_RECURSE ${root}/${prefix})
  file(MAKE_DIRECTORY ${root}/${prefix})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${prefix}/${name} SYMBOLIC)
  endforeach()
  get_target_property(roots ${target} AXE_LAYER_ROOTS)
  if(NOT roots MATCHES "${root}")
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
    set_property(TARGET ${target} APPEND PROPERTY AXE_LAYER_ROOTS ${root})
  endif()
endfunction()
