# The house rule, checked at configure time: a target of one folder links
# only targets of its own folder or of folders below it, never one above.
# Together with PUBLIC include/ folders and PRIVATE sources, that means a
# header can be included only from a folder that links the target it belongs
# to, and only downwards.

# Every target defined in `dir` and the folders under it.
function(quillet_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quillet_targets_in(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quillet_check_layering layers)
  # The rank of each project target: the position of the deepest layer
  # folder that holds it.
  set(rank 0)
  foreach(layer ${layers})
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${layer} ABSOLUTE)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      set(rank_of_${target} ${rank})
      set(layer_of_${target} ${layer})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  # libqiro and ui keep targets in subfolders of their own.
  foreach(layer libqiro)
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${layer} ABSOLUTE)
    quillet_targets_in(${folder} targets)
    list(FIND layers ${layer} layerRank)
    foreach(target ${targets})
      if(NOT DEFINED rank_of_${target})
        set(rank_of_${target} ${layerRank})
        set(layer_of_${target} ${layer})
      endif()
    endforeach()
  endforeach()

  set(problems "")
  foreach(layer ${layers} libqiro/src libqiro/wire)
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${layer} ABSOLUTE)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interfaceLinks ${target} INTERFACE_LINK_LIBRARIES)
      foreach(link ${links} ${interfaceLinks})
        if(link MATCHES "^\\$<" OR NOT DEFINED rank_of_${link})
          continue() # Qt, system libraries and generator expressions
        endif()
        if(rank_of_${link} GREATER rank_of_${target})
          string(APPEND problems
                 "\n  ${target} (${layer_of_${target}}/) links ${link} (${layer_of_${link}}/), a folder above it")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Folders link only the folders below them:${problems}")
  endif()
endfunction()
