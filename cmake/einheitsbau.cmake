# Unity builds: with VX_UNITY a target's sources compile in batches, one
# compiler run per batch, so the heavy headers every source reads (the test
# framework, the application's interfaces) are parsed once per batch instead
# of once per file. A clean build of the checking trees needs about half the
# processor time for the test programs and the libraries this way.
#
# A source that includes X11, GL or EGL headers compiles alone: their macros
# (Status, None, Bool, True) would rewrite names in the sources after it in
# the same batch. Names at file scope, also in anonymous namespaces, must
# differ between the sources of one target.
option(VX_UNITY "Compile the sources of the test programs and libraries in batches (unity build)" OFF)

function(vx_einheitsbau ziel)
  if(NOT VX_UNITY)
    return()
  endif()
  set_target_properties(${ziel} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A batch includes its sources, and gcc takes a class with a member of an
  # anonymous-namespace type in an included file for one in a header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${ziel} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(quellen ${ziel} SOURCES)
  foreach(quelle IN LISTS quellen)
    file(STRINGS ${quelle} x11 REGEX "#include <(X11|GL|EGL|GLES2)/|SDL_syswm")
    if(x11)
      set_source_files_properties(${quelle} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
