# The bench_smoke test: runs each benchmark once in its smoke mode
# (VELMORA_BENCH_SMOKE=1, every part on its smallest case) and fails when one
# exits non-zero, dies, runs out of time, prints a line that says a part did
# not run, leaves out a figure line it prints, or leaves a file in its working
# folder. No figure is compared with anything: only that it is printed.
#
#   cmake -DBENCH_DIR=<binaries> -DBENCH_NAMES=a,b -DBENCH_TIMEOUT=<s each> -P smoke.cmake

# Lines each benchmark prints when every part of it ran, as regular
# expressions; one figure of each part at least.
set(number "[0-9.]+")
set(samples "n= +[1-9][0-9]* +median +${number} ms")
set(lines_bench_cget_series
  "plug-in C-GET +${number} ms"
  "getscu \\(default\\) +${number} ms"
  "getscu \\(TCP_NODELAY=1\\) +${number} ms"
  "Orthanc REST archive +${number} ms"
  "ratio plug-in / REST archive +${number}")
set(lines_bench_export
  "render \\([0-9]+\\^2, 20 marks\\) +${samples}"
  "JPEG 95 encode \\+ write +${samples}"
  "PNG encode \\+ write +${samples}"
  "PDF report \\+ write +${samples}"
  "DICOM: JPEG \\+ secondary capture +${samples}"
  "ZIP bundle \\(3 entries\\) +${samples}"
  "level 9 +${samples}"
  "PNG [0-9]+x[0-9]+: encode [0-9]+ ms [^\n]* through the page [0-9]+ ms, longest stall [0-9]+ ms"
  "PDF [0-9]+x[0-9]+: encode [0-9]+ ms [^\n]* through the page [0-9]+ ms, longest stall [0-9]+ ms"
  "ZIP bundle of a [0-9]+ MB original through the page: shared in [0-9]+ ms")
set(lines_bench_extract_image
  "single frame +${number} f/s +${number} f/s +${number}x +${number} ms"
  "[0-9]+ frames +${number} f/s +${number} f/s +${number}x +${number} ms")
set(lines_bench_gallery_lists
  "typed rows from the answer: ${number} ms"
  "filter \"doe\": ${number} ms"
  "sort by name \\+ filter \"a\": ${number} ms"
  "first paint of the list at 1280 px: ${number} ms [^\n]*rows painted: yes"
  "rebuild of the shown list at 1280 px: ${number} ms"
  "rows painted after the answer, the event loop running: ${number} ms")
set(lines_bench_gsps_scan
  "first \\(every file read\\) +${samples}"
  "repeated \\(answers cached\\) +${samples}"
  "image alone in its folder +${samples}")
set(lines_bench_local_files
  "listed [0-9]+ files in ${number} ms"
  "badges: [1-9][0-9]* presentation states, [0-9]+ with GSPS, [1-9][0-9]* locally annotated in ${number} ms"
  "first paint of the list of [1-9][0-9]* rows: ${number} ms"
  "a row of the list: measured in ${number} us, painted in ${number} us")
set(lines_bench_mpr
  "buildMprVolume: [0-9]+ ms"
  "getMprSlice coronal: ${number} ms"
  "renderMip: ${number} ms"
  "renderMip quick: ${number} ms"
  "renderVolume Bone final: ${number} ms")
set(lines_bench_mpr_view
  "open to three planes shown +[0-9]+ ms"
  "\\(a\\) coronal slice, thumbnails loading +${samples}"
  "\\(a\\) coronal slice, idle +${samples}"
  "\\(b\\) coronal drag of [0-9]+ slices at 120/s, lag of the last +${samples}")
set(lines_bench_series_order
  "slice order of the series [^\n]* +${samples}"
  "longest event-loop stall during it +${samples}")
set(lines_bench_store
  "storescu -> plug-in receiver +${number} ms"
  "storescu -> storescp +${number} ms"
  "storeFiles -> Orthanc +${number} ms"
  "storescu -> Orthanc +${number} ms")
set(lines_bench_upload_images
  "ensure +${number} ms per picture"
  "frames +${number} ms per picture"
  "strip +${number} ms per picture"
  "full +${number} ms per picture")
set(lines_bench_video_frame
  "YUV420P 1920x1080 to image +${samples}"
  "YUV420P to image \\+ paint, box 1920x1080 \\+ 6 marks +${samples}"
  "NV12 to image \\+ paint, box 1920x1080 \\+ 6 marks +${samples}")
set(lines_bench_view3d
  "\\(a\\) decode 512x512 grey reply +${samples}"
  "\\(b\\) new picture painted, zoom 2.5 +${samples}"
  "\\(c\\) _render3d to painted, MIP, plug-in time excluded +${samples}"
  "\\(c\\) _render3d to painted, volume, plug-in time excluded +${samples}")
set(lines_bench_viewer_memory
  "\\(a\\) one cine loop, [0-9]+ frames [^\n]* grew -?[0-9]+ MB"
  "cine +[1-9][0-9]* steps in ${number} s"
  "\\(b\\) strip of [0-9]+ mammograms [^\n]* grew -?[0-9]+ MB"
  "strip +[1-9][0-9]* thumbnails in ${number} s")
set(lines_bench_viewer_open
  "\\(a\\) _loadDicomFile 512x512 16-bit CT until painted +${samples}"
  "\\(b\\) next-frame step, [0-9]+-frame 512x512 file +${samples}"
  "\\(b\\) cine step from the frame cache +${samples}"
  "\\(c\\) series cine at 60 fps, 2 busy threads beside +${samples}"
  "effective rate +${number} frames/s"
  "\\(d\\) first frame of a [0-9]+-file series, thumbnails loading +${samples}")

# What the benchmarks print, on either stream, when a part did not do its
# work, and the sanitizers' reports.
set(failure_lines
  "no samples"
  "NOT shared"
  "received [0-9]+ of [0-9]+"
  "REST archive failed"
  "storeFiles stored"
  "got too few files"
  "unexpected: [0-9]+ marks"
  "ERROR: AddressSanitizer"
  "runtime error:")

foreach(var BENCH_DIR BENCH_NAMES BENCH_TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "smoke.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" names "${BENCH_NAMES}")
set(ENV{VELMORA_BENCH_SMOKE} 1)

# A working folder of its own for each run, which must stay empty.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp "/tmp")
endif()
string(RANDOM LENGTH 8 tag)
set(work "${temp}/velmora-bench-smoke-${tag}")

set(failed "")
foreach(name IN LISTS names)
  if(NOT DEFINED lines_${name})
    list(APPEND failed "${name} (no figure lines known: list them in bench/smoke.cmake)")
    continue()
  endif()
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  string(TIMESTAMP started "%s%f")
  execute_process(COMMAND "${BENCH_DIR}/${name}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT ${BENCH_TIMEOUT})
  string(TIMESTAMP ended "%s%f")
  math(EXPR ms "(${ended} - ${started}) / 1000")
  message("==== ${name}: ${ms} ms, exit ${result}\n${out}")
  if(err)
    message("---- ${name} stderr\n${err}")
  endif()

  set(faults "")
  if(NOT result STREQUAL "0")
    list(APPEND faults "exit: ${result}")
  endif()
  foreach(line IN LISTS lines_${name})
    if(NOT out MATCHES "${line}")
      list(APPEND faults "no line matching \"${line}\"")
    endif()
  endforeach()
  foreach(line IN LISTS failure_lines)
    if("${out}${err}" MATCHES "${line}")
      list(APPEND faults "printed \"${CMAKE_MATCH_0}\"")
    endif()
  endforeach()
  file(GLOB_RECURSE left RELATIVE "${work}" "${work}/*")
  if(left)
    list(APPEND faults "left files in its working folder: ${left}")
  endif()
  if(faults)
    string(REPLACE ";" "\n  " faults "${faults}")
    message("!!!! ${name} failed:\n  ${faults}")
    list(APPEND failed "${name}")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")

list(LENGTH names total)
if(failed)
  list(LENGTH failed count)
  string(REPLACE ";" ", " failed "${failed}")
  message(FATAL_ERROR "bench_smoke: ${count} of ${total} benchmarks failed: ${failed}")
endif()
message("bench_smoke: ${total} benchmarks ran and printed their figures")
