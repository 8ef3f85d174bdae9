# The compressed-geometry decoders of glTF files: meshoptimizer and Draco,
# each used when its CMake package is found (Debian: libmeshoptimizer-dev,
# libdraco-dev; the Windows build makes its own, see
# scripts/build-win-decoders.sh). Without one, the library still builds and
# that extension fails with "not supported in this build". The ORVO_HAVE_*
# definitions reach the tests (in this build tree only) so that they know
# which outcome to expect.
option(ORVO_WITH_MESHOPT "Decode meshopt-compressed glTF buffers when meshoptimizer is found" ON)
option(ORVO_WITH_DRACO "Decode Draco-compressed glTF meshes when Draco is found" ON)

if(ORVO_WITH_MESHOPT)
  find_package(meshoptimizer CONFIG QUIET)
endif()
if(TARGET meshoptimizer::meshoptimizer)
  target_link_libraries(orvo PUBLIC meshoptimizer::meshoptimizer)
  target_compile_definitions(orvo PUBLIC $<BUILD_INTERFACE:ORVO_HAVE_MESHOPT>)
  message(STATUS "glTF meshopt decoder: meshoptimizer ${meshoptimizer_VERSION}")
else()
  message(STATUS "glTF meshopt decoder: not found, EXT_meshopt_compression unsupported")
endif()

if(ORVO_WITH_DRACO)
  find_package(draco CONFIG QUIET)
endif()
# The static library where there is one: the program then needs no Draco at
# run time.
if(TARGET draco::draco_static)
  set(ORVO_DRACO_TARGET draco::draco_static)
elseif(TARGET draco::draco)
  set(ORVO_DRACO_TARGET draco::draco)
endif()
if(ORVO_DRACO_TARGET)
  target_link_libraries(orvo PUBLIC ${ORVO_DRACO_TARGET})
  target_compile_definitions(orvo PUBLIC $<BUILD_INTERFACE:ORVO_HAVE_DRACO>)
  message(STATUS "glTF Draco decoder: draco ${draco_VERSION} (${ORVO_DRACO_TARGET})")
else()
  message(STATUS "glTF Draco decoder: not found, KHR_draco_mesh_compression unsupported")
endif()
