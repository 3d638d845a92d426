# Lays out the installation tree under build/share/kivo from the source
# folders. Subsystems that generate installation files (the runtime's
# assembly, for instance) add their outputs to KVC_SHARE_DIR and make
# kvc_share depend on them.
set(KVC_TREE_DIRS rt kpl std docs guides)
set(_copy_cmds)
foreach(d ${KVC_TREE_DIRS})
  list(APPEND _copy_cmds COMMAND ${CMAKE_COMMAND} -E copy_directory
       ${CMAKE_SOURCE_DIR}/${d} ${KVC_SHARE_DIR}/${d})
endforeach()
add_custom_target(kvc_share ALL ${_copy_cmds}
  COMMENT "Laying out the installation in ${KVC_SHARE_DIR}")
add_dependencies(kvc kvc_share)
