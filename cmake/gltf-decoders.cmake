# The compressed-geometry decoders of glTF files: meshoptimizer and Draco,
# each used when it is found (Debian: libmeshoptimizer-dev, libdraco-dev; the
# Windows build makes its own with scripts/build-win-decoders.sh and names
# the folder in ORVO_DECODERS_PREFIX). Without one, the library still builds
# and that extension fails with "not supported in this build". The
# ORVO_HAVE_* definitions reach the tests (in this build tree only) so that
# they know which outcome to expect.
option(ORVO_WITH_MESHOPT "Decode meshopt-compressed glTF buffers when meshoptimizer is found" ON)
option(ORVO_WITH_DRACO "Decode Draco-compressed glTF meshes when Draco is found" ON)
set(ORVO_DECODERS_PREFIX "" CACHE PATH "Folder holding the decoder libraries (cross builds)")

# A cross build looks for libraries only under the target system's root;
# a prefix of our own is searched as it is, and only there.
if(ORVO_DECODERS_PREFIX)
  set(orvo_decoder_search PATHS ${ORVO_DECODERS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  set(orvo_decoder_search)
endif()

# What a program linking the installed static library must find as well
# (the package's config file and orvo.pc take these).
set(ORVO_CONFIG_DEPENDENCIES "")
set(ORVO_PC_DECODER_LIBS "")

if(ORVO_WITH_MESHOPT)
  find_package(meshoptimizer CONFIG QUIET ${orvo_decoder_search})
endif()
if(TARGET meshoptimizer::meshoptimizer)
  target_link_libraries(orvo PRIVATE meshoptimizer::meshoptimizer)
  string(APPEND ORVO_CONFIG_DEPENDENCIES "find_dependency(meshoptimizer CONFIG)\n")
  string(APPEND ORVO_PC_DECODER_LIBS " -lmeshoptimizer")
  target_compile_definitions(orvo PUBLIC $<BUILD_INTERFACE:ORVO_HAVE_MESHOPT>)
  message(STATUS "glTF meshopt decoder: meshoptimizer ${meshoptimizer_VERSION}")
else()
  message(STATUS "glTF meshopt decoder: not found, EXT_meshopt_compression unsupported")
endif()

unset(ORVO_DRACO_TARGET)
if(ORVO_WITH_DRACO)
  find_package(draco CONFIG QUIET ${orvo_decoder_search})
  # The static library where there is one: the program then needs no Draco
  # at run time.
  if(TARGET draco::draco_static)
    set(ORVO_DRACO_TARGET draco::draco_static)
  elseif(TARGET draco::draco)
    set(ORVO_DRACO_TARGET draco::draco)
  else()
    # No CMake package (the Windows build installs only the headers and the
    # library): by path.
    find_path(ORVO_DRACO_INCLUDE_DIR draco/compression/decode.h ${orvo_decoder_search} PATH_SUFFIXES include)
    find_library(ORVO_DRACO_LIBRARY NAMES draco ${orvo_decoder_search} PATH_SUFFIXES lib)
    if(ORVO_DRACO_INCLUDE_DIR AND ORVO_DRACO_LIBRARY)
      add_library(orvo_draco STATIC IMPORTED)
      set_target_properties(orvo_draco PROPERTIES IMPORTED_LOCATION ${ORVO_DRACO_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${ORVO_DRACO_INCLUDE_DIR})
      set(ORVO_DRACO_TARGET orvo_draco)
    endif()
  endif()
endif()
if(ORVO_DRACO_TARGET)
  target_link_libraries(orvo PRIVATE ${ORVO_DRACO_TARGET})
  if(NOT ORVO_DRACO_TARGET STREQUAL "orvo_draco")
    string(APPEND ORVO_CONFIG_DEPENDENCIES "find_dependency(draco CONFIG)\n")
  endif()
  string(APPEND ORVO_PC_DECODER_LIBS " -ldraco")
  target_compile_definitions(orvo PUBLIC $<BUILD_INTERFACE:ORVO_HAVE_DRACO>)
  message(STATUS "glTF Draco decoder: ${ORVO_DRACO_TARGET}")
else()
  message(STATUS "glTF Draco decoder: not found, KHR_draco_mesh_compression unsupported")
endif()
