# Installs the build into a temporary prefix and checks that every file lands where the XDG
# specifications look for it, and that the registration files say what they must.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
set(ENV{PALIMOR_SKIP_CACHE_UPDATE} 1)
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f
    bin/palimor
    bin/palimor-thumbnailer
    bin/palimor-preview
    share/applications/palimor.desktop
    share/mime/packages/palimor-goodnotes.xml
    share/thumbnailers/palimor.thumbnailer
    share/icons/hicolor/scalable/apps/palimor.svg)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

foreach(program palimor palimor-thumbnailer palimor-preview)
  if(NOT IS_DIRECTORY "${prefix}/bin/${program}")
    execute_process(COMMAND test -x "${prefix}/bin/${program}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "not executable: bin/${program}")
    endif()
  endif()
endforeach()

function(expect file pattern)
  file(READ "${prefix}/${file}" text)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} lacks: ${pattern}")
  endif()
endfunction()
function(lacks file regex)
  file(READ "${prefix}/${file}" text)
  if(text MATCHES "${regex}")
    message(FATAL_ERROR "${file} holds: ${CMAKE_MATCH_0}")
  endif()
endfunction()
# The program opens no file named on its command line: the entry passes none and offers
# Palimor for no file type, so that no file manager sends it documents it would drop.
expect(share/applications/palimor.desktop "\nExec=palimor\n")
lacks(share/applications/palimor.desktop "\nExec=[^\n]*%")
lacks(share/applications/palimor.desktop "\nMimeType=[^\n]*")
expect(share/thumbnailers/palimor.thumbnailer "Exec=palimor-thumbnailer -s %s %u %o")
expect(share/thumbnailers/palimor.thumbnailer "MimeType=application/x-goodnotes;")
expect(share/mime/packages/palimor-goodnotes.xml "<glob pattern=\"*.goodnotes\"/>")
expect(share/mime/packages/palimor-goodnotes.xml "<sub-class-of type=\"application/zip\"/>")

# The desktop entry must be valid where the validator is available.
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${prefix}/share/applications/palimor.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
file(REMOVE_RECURSE "${prefix}")
