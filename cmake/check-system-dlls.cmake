# Fails unless the program imports only DLLs that every Windows has, so that
# the .exe runs when copied alone into a folder of models: a dynamically
# linked C++ runtime, winpthread or zlib1.dll would stop it at start-up.
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> -P check-system-dlls.cmake
cmake_minimum_required(VERSION 3.20)
# api-ms-win-core-synch-l1-2-0.dll is the API set of WaitOnAddress, with
# which the program's threads wait for one another: part of Windows since 8.
set(system_dlls kernel32.dll msvcrt.dll shell32.dll user32.dll advapi32.dll api-ms-win-core-synch-l1-2-0.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which is not part of Windows")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
