# Eigen and pybind11 as the wheel build finds them: from the build requirements'
# wheels under site-packages, else installed the usual way.

# The cmeel.prefix folder of the cmeel-eigen wheel on the interpreter's sys.path, or "".
function(quavel_cmeel_prefix out_var)
  set(prefix "")
  if(Python_EXECUTABLE)
    execute_process(
      COMMAND "${Python_EXECUTABLE}" -c
              "import os, sys; print(next((os.path.join(p, 'cmeel.prefix') for p in sys.path if os.path.isdir(os.path.join(p, 'cmeel.prefix'))), ''))"
      OUTPUT_VARIABLE prefix
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out_var} "${prefix}" PARENT_SCOPE)
endfunction()

macro(quavel_find_eigen)
  quavel_cmeel_prefix(_quavel_cmeel_prefix)
  find_package(Eigen3 3.4...5 CONFIG REQUIRED HINTS "${_quavel_cmeel_prefix}")
  message(STATUS "Eigen ${Eigen3_VERSION} from ${Eigen3_DIR}")
endmacro()

macro(quavel_find_pybind11)
  if(NOT pybind11_DIR)
    execute_process(
      COMMAND "${Python_EXECUTABLE}" -m pybind11 --cmakedir
      OUTPUT_VARIABLE _quavel_pybind11_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  find_package(pybind11 CONFIG REQUIRED HINTS "${_quavel_pybind11_dir}")
endmacro()
