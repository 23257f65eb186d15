# The licence texts of the libraries and typefaces the program ships, read
# from the build machine's package documentation and embedded as resources
# under :/velmora/licenses/<id>.txt. A library whose text is not found here
# gets the short fallback text of shell/licenses.cpp.
#
# velmora_license(<id> <first file found of CANDIDATES> [APPEND <files>...])
set(VELMORA_LICENSE_DIR "${CMAKE_BINARY_DIR}/licenses")
set(VELMORA_LICENSE_FILES)

function(velmora_license id)
  cmake_parse_arguments(arg "" "" "CANDIDATES;APPEND" ${ARGN})
  set(found "")
  foreach(candidate IN LISTS arg_CANDIDATES)
    if(NOT found AND EXISTS "${candidate}")
      set(found "${candidate}")
    endif()
  endforeach()
  set(out "${VELMORA_LICENSE_DIR}/${id}.txt")
  if(NOT found)
    file(REMOVE "${out}")
    message(STATUS "Licence text of ${id} not found; the fallback text is used")
    return()
  endif()
  file(READ "${found}" text)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${found}")
  foreach(extra IN LISTS arg_APPEND)
    if(EXISTS "${extra}")
      file(READ "${extra}" more)
      get_filename_component(extra_name "${extra}" NAME)
      string(APPEND text "\n\n---- ${extra_name} ----\n\n${more}")
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${extra}")
    endif()
  endforeach()
  file(WRITE "${out}.new" "${text}")
  file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.new")
  set_source_files_properties("${out}" PROPERTIES QT_RESOURCE_ALIAS "${id}.txt")
  set(VELMORA_LICENSE_FILES ${VELMORA_LICENSE_FILES} "${out}" PARENT_SCOPE)
endfunction()

set(doc /usr/share/doc)
set(common /usr/share/common-licenses)
velmora_license(qt CANDIDATES ${doc}/qt6-base-dev/copyright ${doc}/libqt6core6t64/copyright ${doc}/libqt6core6/copyright
                APPEND ${common}/LGPL-3 ${common}/GPL-3)
velmora_license(dcmtk CANDIDATES ${doc}/libdcmtk-dev/copyright ${doc}/libdcmtk17t64/copyright ${doc}/libdcmtk17/copyright)
velmora_license(sqlite CANDIDATES ${doc}/libsqlite3-dev/copyright ${doc}/libsqlite3-0/copyright)
velmora_license(openssl CANDIDATES ${doc}/libssl-dev/copyright ${doc}/libssl3t64/copyright ${doc}/libssl3/copyright
                APPEND ${common}/Apache-2.0)
velmora_license(qcoro CANDIDATES ${doc}/qcoro-qt6-dev/copyright ${doc}/libqcoro6core0t64/copyright ${doc}/libqcoro6core0/copyright)
velmora_license(qtkeychain CANDIDATES ${doc}/qtkeychain-qt6-dev/copyright ${doc}/libqt6keychain1t64/copyright
                ${doc}/libqt6keychain1/copyright)
velmora_license(ffmpeg CANDIDATES ${doc}/libavcodec-dev/copyright ${doc}/libavcodec61/copyright ${doc}/libavcodec59/copyright
                APPEND ${common}/LGPL-2.1)
velmora_license(libzip CANDIDATES ${doc}/libzip-dev/copyright ${doc}/libzip5/copyright ${doc}/libzip4/copyright)
velmora_license(openjpeg CANDIDATES ${doc}/libopenjp2-7-dev/copyright ${doc}/libopenjp2-7/copyright)
set(fonts "${CMAKE_SOURCE_DIR}/third_party/fonts/node_modules/@expo-google-fonts")
velmora_license(outfit CANDIDATES ${fonts}/outfit/LICENSE_FONT)
velmora_license(readex-pro CANDIDATES ${fonts}/readex-pro/LICENSE_FONT)
