# Lays out the installation tree under build/share/kivo from the source
# folders. Subsystems that generate installation files (the runtime's
# assembly, for instance) add their outputs to KVC_SHARE_DIR and make
# kvc_share depend on them.
set(KVC_TREE_DIRS "rt,kpl,std,docs,guides")
add_custom_target(kvc_share ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DDST=${KVC_SHARE_DIR}
          -DDIRS=${KVC_TREE_DIRS} -P ${CMAKE_SOURCE_DIR}/cmake/copy_tree.cmake
  VERBATIM
  COMMENT "Laying out the installation in ${KVC_SHARE_DIR}")
add_dependencies(kvc kvc_share)
