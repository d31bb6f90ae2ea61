# The public key that vouches for update releases is compiled into the program:
# nothing read at run time (configuration, environment, command line) can
# replace it.
#
# nr_generate_release_key(<pem file or empty> <output .cpp>) writes the
# definition of NRReleaseKey::pinnedPublicKeyPem() holding the PEM text. An
# empty file name gives a program without a release key, which refuses every
# update offer. Test programs compile their own definition (with the test key)
# among their sources, so the linker never takes the program library's one.
function(nr_generate_release_key pem output)
  set(NR_RELEASE_KEY_PEM "")
  if(pem)
    if(NOT EXISTS "${pem}")
      message(FATAL_ERROR "Update release key not found: ${pem}")
    endif()
    file(READ "${pem}" NR_RELEASE_KEY_PEM)
    if(NOT NR_RELEASE_KEY_PEM MATCHES "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "Update release key ${pem} is not a PEM public key")
    endif()
    if(NR_RELEASE_KEY_PEM MATCHES "PRIVATE KEY")
      message(FATAL_ERROR "Update release key ${pem} holds a private key; give the public key only")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/NRReleaseKey.cpp.in "${output}" @ONLY)
endfunction()
