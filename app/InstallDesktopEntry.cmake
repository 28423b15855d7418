# Runs at install time: writes the desktop entry with the installed program's path, as the
# install places it (the prefix given to `cmake --install`, absolute install dirs, DESTDIR
# for the copy but not for the path), and installs it. Given: ENTRY_TEMPLATE, ENTRY_OUTPUT,
# BUNDLE_DIR (relative to the prefix, or absolute), APPLICATIONS_DIR (likewise).
foreach(dir BUNDLE_DIR APPLICATIONS_DIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${BUNDLE_DIR_FULL}/velmarin")

# Exec quoting: inside double quotes, \ " ` $ take a backslash; % doubles; and the value
# as a whole is a desktop-entry string, in which a backslash is written twice.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(VELMARIN_INSTALLED_EXEC "\"${quoted}\"")

configure_file("${ENTRY_TEMPLATE}" "${ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${APPLICATIONS_DIR_FULL}" TYPE FILE FILES "${ENTRY_OUTPUT}")
