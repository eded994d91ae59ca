# The decoders of compressed text files. Each form is a build option under
# QUORVICK_DECODERS and one call of quorvick_form() below: its record's file
# (src/collect/text/<Name>Form.cpp) is always built, so that a build without the form's
# library still recognises its files and refuses them by name; its decoders are built
# into the record where the library is found (QUORVICK_HAVE_<FORM>=1), and a library not
# found is reported in one line. Sets
#   quorvick_decoder_sources      the records' files and their libraries' other files
#   quorvick_decoder_libraries    the libraries, to link
#   quorvick_form_definitions     QUORVICK_HAVE_<FORM>=0 or 1 and the like, for the records
#   quorvick_decoder_definitions  the same, for the tests' fixtures
option(QUORVICK_DECODERS "Read compressed text files (each form below)" ON)
include(CMakeDependentOption)
cmake_dependent_option(QUORVICK_GZIP "Decode gzip files (zlib; Debian: zlib1g-dev)" ON QUORVICK_DECODERS OFF)
cmake_dependent_option(QUORVICK_ZSTD "Decode zstd files (libzstd; Debian: libzstd-dev)" ON QUORVICK_DECODERS OFF)
cmake_dependent_option(QUORVICK_XZ "Decode xz files (liblzma; Debian: liblzma-dev)" ON QUORVICK_DECODERS OFF)
cmake_dependent_option(QUORVICK_BZIP2 "Decode bzip2 files (libbz2; Debian: libbz2-dev)" ON QUORVICK_DECODERS OFF)
cmake_dependent_option(QUORVICK_LZIP "Decode lzip files (liblzma 5.4 or later; Debian: liblzma-dev)" ON QUORVICK_DECODERS OFF)
cmake_dependent_option(QUORVICK_LZMA "Decode legacy .lzma files (liblzma; Debian: liblzma-dev)" ON QUORVICK_DECODERS OFF)
option(QUORVICK_REQUIRE_DECODERS "Stop configuring when the library of a form that is on is missing" OFF)

set(quorvick_decoder_sources)
set(quorvick_decoder_libraries)
set(quorvick_decoder_definitions)
set(quorvick_form_definitions)

# quorvick_library(NAME HAVE LIBRARY_NAME DEBIAN_PACKAGE FOUND TARGET LEFT_OUT [SOURCES...])
# A library a form's record takes where it is found: with QUORVICK_<NAME> on and FOUND
# true, TARGET is linked and SOURCES built, and HAVE (QUORVICK_HAVE_...) is 1; otherwise
# HAVE is 0 and, with the option on, one line says what is left out (LEFT_OUT), or
# QUORVICK_REQUIRE_DECODERS stops the configuring.
function(quorvick_library name have library package found target left_out)
  set(value 0)
  if(QUORVICK_${name})
    if(found)
      set(value 1)
      list(APPEND quorvick_decoder_libraries ${target})
      foreach(source IN LISTS ARGN)
        list(APPEND quorvick_decoder_sources ${PROJECT_SOURCE_DIR}/src/collect/text/${source})
      endforeach()
    elseif(QUORVICK_REQUIRE_DECODERS)
      message(FATAL_ERROR "Quorvick: ${library} not found (Debian: ${package}), and QUORVICK_REQUIRE_DECODERS is on")
    else()
      message(STATUS "Quorvick: ${library} not found (Debian: ${package}); ${left_out}")
    endif()
  endif()
  list(APPEND quorvick_form_definitions ${have}=${value})
  list(APPEND quorvick_decoder_definitions ${have}=${value})
  foreach(list quorvick_decoder_libraries quorvick_decoder_sources quorvick_form_definitions quorvick_decoder_definitions)
    set(${list} ${${list}} PARENT_SCOPE)
  endforeach()
endfunction()

# quorvick_form(FORM LIBRARY_NAME DEBIAN_PACKAGE FOUND TARGET RECORD_FILE [SOURCES...])
# A form: its record's file, always built, and the library that decodes it, with the
# other files that only build with that library (SOURCES).
function(quorvick_form form library package found target record)
  string(TOLOWER "${form}" name)
  quorvick_library(${form} QUORVICK_HAVE_${form} ${library} ${package} "${found}" "${target}"
                   "building without the ${name} decoder, ${name} files will be refused" ${ARGN})
  list(APPEND quorvick_decoder_sources ${PROJECT_SOURCE_DIR}/src/collect/text/${record})
  foreach(list quorvick_decoder_libraries quorvick_decoder_sources quorvick_form_definitions quorvick_decoder_definitions)
    set(${list} ${${list}} PARENT_SCOPE)
  endforeach()
endfunction()

# An imported target for a library found by its header and its name.
# quorvick_find_library(VAR TARGET HEADER NAME): VAR set to TRUE or FALSE.
function(quorvick_find_library var target header name)
  find_path(QUORVICK_${var}_INCLUDE ${header})
  find_library(QUORVICK_${var}_LIBRARY ${name})
  set(${var} FALSE PARENT_SCOPE)
  if(QUORVICK_${var}_INCLUDE AND QUORVICK_${var}_LIBRARY)
    set(${var} TRUE PARENT_SCOPE)
    if(NOT TARGET ${target})
      add_library(${target} UNKNOWN IMPORTED)
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${QUORVICK_${var}_LIBRARY}"
                            INTERFACE_INCLUDE_DIRECTORIES "${QUORVICK_${var}_INCLUDE}")
    endif()
  endif()
endfunction()

if(QUORVICK_GZIP)
  find_package(ZLIB QUIET)
endif()
# With the program's own inflate of a member in spans of its compressed bytes.
quorvick_form(GZIP zlib zlib1g-dev "${ZLIB_FOUND}" ZLIB::ZLIB GzipForm.cpp
              deflate/BlockFinder.cpp deflate/DeflateTables.cpp deflate/MemberCheck.cpp deflate/MemberSpans.cpp
              deflate/SpanInflater.cpp)
# Two more inflaters of gzip, each from a library of its own: libdeflate inflates small
# gzip files whole, faster than zlib; ISA-L inflates the members of large gzip files,
# about twice as fast as zlib. Without them zlib does all. Their files are always built.
cmake_dependent_option(QUORVICK_LIBDEFLATE "Inflate small gzip files with libdeflate (Debian: libdeflate-dev)" ON
                       "QUORVICK_GZIP;ZLIB_FOUND" OFF)
cmake_dependent_option(QUORVICK_ISAL "Inflate large gzip files with ISA-L (Debian: libisal-dev)" ON
                       "QUORVICK_GZIP;ZLIB_FOUND" OFF)
set(libdeflate_found FALSE)
if(QUORVICK_LIBDEFLATE)
  quorvick_find_library(libdeflate_found quorvick_libdeflate libdeflate.h deflate)
endif()
quorvick_library(LIBDEFLATE QUORVICK_HAVE_LIBDEFLATE libdeflate libdeflate-dev "${libdeflate_found}" quorvick_libdeflate
                 "gzip files are inflated with zlib alone")
set(isal_found FALSE)
if(QUORVICK_ISAL)
  quorvick_find_library(isal_found quorvick_isal isa-l/igzip_lib.h isal)
endif()
quorvick_library(ISAL QUORVICK_HAVE_ISAL ISA-L libisal-dev "${isal_found}" quorvick_isal
                 "large gzip files are inflated with zlib")
list(APPEND quorvick_decoder_sources ${PROJECT_SOURCE_DIR}/src/collect/text/GzipWhole.cpp
     ${PROJECT_SOURCE_DIR}/src/collect/text/GzipIsal.cpp)

set(zstd_found FALSE)
if(QUORVICK_ZSTD)
  quorvick_find_library(zstd_found quorvick_zstd zstd.h zstd)
endif()
quorvick_form(ZSTD libzstd libzstd-dev "${zstd_found}" quorvick_zstd ZstdForm.cpp)

if(QUORVICK_XZ OR QUORVICK_LZIP OR QUORVICK_LZMA)
  find_package(LibLZMA QUIET)
endif()
quorvick_form(XZ liblzma liblzma-dev "${LIBLZMA_FOUND}" LibLZMA::LibLZMA XzForm.cpp)
# liblzma 5.4 and later decode the blocks of a file on threads (lzma_stream_decoder_mt);
# with an older one the xz record leaves large files to one thread.
set(quorvick_xz_threads 0)
if(QUORVICK_XZ AND LIBLZMA_FOUND)
  if(LIBLZMA_VERSION_STRING VERSION_GREATER_EQUAL 5.4)
    set(quorvick_xz_threads 1)
  else()
    message(STATUS "Quorvick: liblzma ${LIBLZMA_VERSION_STRING} is older than 5.4; xz files of several blocks are decoded on one thread")
  endif()
endif()
list(APPEND quorvick_form_definitions QUORVICK_XZ_THREADS=${quorvick_xz_threads})

# lzip's decoder came with liblzma 5.4.
set(lzip_found FALSE)
if(LIBLZMA_FOUND AND LIBLZMA_VERSION_STRING VERSION_GREATER_EQUAL 5.4)
  set(lzip_found TRUE)
endif()
quorvick_form(LZIP "liblzma 5.4" liblzma-dev "${lzip_found}" LibLZMA::LibLZMA LzipForm.cpp)

quorvick_form(LZMA liblzma liblzma-dev "${LIBLZMA_FOUND}" LibLZMA::LibLZMA LzmaForm.cpp)

cmake_dependent_option(QUORVICK_LZ4 "Decode LZ4 frames (liblz4; Debian: liblz4-dev)" ON QUORVICK_DECODERS OFF)
set(lz4_found FALSE)
if(QUORVICK_LZ4)
  quorvick_find_library(lz4_found quorvick_lz4 lz4frame.h lz4)
endif()
quorvick_form(LZ4 liblz4 liblz4-dev "${lz4_found}" quorvick_lz4 Lz4Form.cpp)

if(QUORVICK_BZIP2)
  find_package(BZip2 QUIET)
endif()
# With the program's own decoder of single blocks, for the blocks of large files.
quorvick_form(BZIP2 libbz2 libbz2-dev "${BZIP2_FOUND}" BZip2::BZip2 Bzip2Form.cpp
              Bzip2Units.cpp Bzip2Magic.cpp Bzip2Block.cpp Bzip2Huffman.cpp)
