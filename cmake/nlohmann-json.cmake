# setctl-report and setctl-sweep read the run journal with nlohmann-json
# (header-only). Without it they used to drop out of the build with one
# status line among many, and a build that named them failed later on an
# unknown target; so the configure stops here instead, saying what to
# install and how to build without the tools.
#
# A cross build uses the host's headers (being only headers, they serve any
# target); tools/shared looks in the same places under the same cache name.
# CMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON hides the library in either
# case, which is how the message is tested on a machine that has it.
function(setctl_require_nlohmann_json)
  set(found FALSE)
  if(NOT CMAKE_DISABLE_FIND_PACKAGE_nlohmann_json)
    if(CMAKE_CROSSCOMPILING)
      find_path(SETCTL_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp
        PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      if(SETCTL_HOST_NLOHMANN_INCLUDE)
        set(found TRUE)
      endif()
    else()
      find_package(nlohmann_json 3 QUIET)
      set(found ${nlohmann_json_FOUND})
    endif()
  endif()
  if(found)
    return()
  endif()
  set(preset release)
  if(CMAKE_CROSSCOMPILING)
    set(preset windows)
    set(where "a Windows build takes the build machine's \
/usr/include/nlohmann/json.hpp")
  else()
    set(where "installed elsewhere: -Dnlohmann_json_DIR=DIR, the folder of \
nlohmann_jsonConfig.cmake")
  endif()
  message(FATAL_ERROR
    "nlohmann-json (version 3) is missing. setctl-report and setctl-sweep read "
    "the run journal with it; setctl itself does not need it.\n"
    "Either install it:\n"
    "  Debian, Ubuntu:  sudo apt-get install nlohmann-json3-dev\n"
    "  Fedora:          sudo dnf install json-devel\n"
    "  Arch:            sudo pacman -S nlohmann-json\n"
    "  (${where})\n"
    "or build setctl alone (with setctl-cmd, without setctl-check, setctl-report "
    "and setctl-sweep) by configuring with -DSETCTL_TOOLS=OFF, for example:\n"
    "  cmake --preset ${preset} -DSETCTL_TOOLS=OFF\n")
endfunction()
