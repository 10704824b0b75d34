# Debian packages with CPack (scripts/package.sh; `cpack -G DEB` in a built
# tree). The install() rules decide what goes where; each package is one
# install component, installed under /usr. What only a package carries (its
# copyright and changelog, the C library in the multiarch directory, the
# Python module in Debian's python3 directory) is installed by rules
# EXCLUDE_FROM_ALL, which `cmake --install` leaves out.
include(GNUInstallDirs)

set(JORVIP_PACKAGE_MAINTAINER "JorvIP maintainers <jorvip@ip.example.org>"
    CACHE STRING "Maintainer named in the Debian packages")

# component            package          section
# (Descriptions: the synopsis, then lines that CPack indents.)
set(JORVIP_PACKAGES
    jorvip_cli           jorvip-cli       net
    jorvip_window        jorvip           net
    jorvip_data          jorvip-data      net
    debian_library       libjorvip1       libs
    debian_development   libjorvip-dev    libdevel
    debian_python        python3-jorvip   python)

set(JORVIP_DESCRIPTION_jorvip_cli "where an IPv4 address is located: command line and service
jorvip-cli looks up IPv4 addresses and host names in a JorvIP database
file (Ovelt.DAT), searches its location texts, lists and exports ranges,
annotates logs, builds, imports and compares databases, updates the
database online, and answers lookups over HTTP (jorvip-cli serve; a
systemd unit, jorvip-serve.service, is installed but not enabled).")
set(JORVIP_DESCRIPTION_jorvip_window "where an IPv4 address is located: Qt window
JorvIP's desktop window looks up addresses and host names, searches the
location texts, lists ranges, shows the machine's own address, exports the
database to text and updates it online. Its texts are Chinese.")
set(JORVIP_DESCRIPTION_jorvip_data "sample IP location database for JorvIP
A JorvIP database file (Ovelt.DAT) of the IPv4 country ranges of Debian's
tor-geoipdb, with Chinese country names from iso-codes as the first text
and English names as the second. It lies beside the programs, where they
look for it last.")
set(JORVIP_DESCRIPTION_debian_library "where an IPv4 address is located: C library
libjorvip answers lookups in a JorvIP database file from other programs.
Any number of threads may look up through one handle while it is
reloaded.")
set(JORVIP_DESCRIPTION_debian_development "where an IPv4 address is located: C development files
The header jorvip.h (C89 and C++), the link to libjorvip and its
pkg-config file (pkg-config --cflags --libs jorvip).")
set(JORVIP_DESCRIPTION_debian_python "where an IPv4 address is located: Python 3 module
The module jorvip looks up addresses in a JorvIP database file, one at a
time, in lists, or a whole pandas Series at once, and travels to the
workers of a Dask cluster.")

# Dependencies that no binary shows; dpkg-shlibdeps adds the libraries.
set(JORVIP_DEPENDS_jorvip_window "jorvip-data (= ${PROJECT_VERSION})")
set(JORVIP_RECOMMENDS_jorvip_cli "jorvip-data (= ${PROJECT_VERSION})")
set(JORVIP_DEPENDS_debian_development "libjorvip1 (= ${PROJECT_VERSION})")
if(TARGET jorvip_python)
  # The extension is built for this one version of Python.
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import sys; print(sys.version_info[1])"
                  OUTPUT_VARIABLE python_minor OUTPUT_STRIP_TRAILING_WHITESPACE)
  math(EXPR python_next "${python_minor} + 1")
  set(JORVIP_DEPENDS_debian_python "python3 (>= 3.${python_minor}), python3 (<< 3.${python_next}), python3-numpy")
endif()
set(JORVIP_RECOMMENDS_debian_python "python3-pandas")
set(JORVIP_SUGGESTS_debian_library "jorvip-data")
set(JORVIP_SUGGESTS_debian_python "jorvip-data, python3-distributed")

# The C library in Debian's multiarch directory, with a pkg-config file for
# it, and the Python module where Debian's own Python packages go.
set(multiarch_libdir lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(multiarch_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
install(TARGETS jorvip_lib
        LIBRARY DESTINATION ${multiarch_libdir}
          COMPONENT debian_library NAMELINK_COMPONENT debian_development EXCLUDE_FROM_ALL
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT debian_development EXCLUDE_FROM_ALL)
# The pkg-config file names /usr itself, as Debian's own do.
function(jorvip_debian_pc_file output)
  set(CMAKE_INSTALL_LIBDIR ${multiarch_libdir})
  set(JORVIP_PC_RUN_PATH "")
  configure_file(${PROJECT_SOURCE_DIR}/lib/jorvip.pc.in ${output}.in @ONLY)
  file(READ ${output}.in pc)
  string(REGEX REPLACE "^prefix=[^\n]*" "prefix=/usr" pc "${pc}")
  file(WRITE ${output} "${pc}")
endfunction()
jorvip_debian_pc_file(${CMAKE_BINARY_DIR}/packaging/jorvip.pc)
install(FILES ${CMAKE_BINARY_DIR}/packaging/jorvip.pc DESTINATION ${multiarch_libdir}/pkgconfig
        COMPONENT debian_development EXCLUDE_FROM_ALL)
if(TARGET jorvip_python)
  install(TARGETS jorvip_python LIBRARY DESTINATION lib/python3/dist-packages/jorvip
          COMPONENT debian_python EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/python/jorvip/__init__.py DESTINATION lib/python3/dist-packages/jorvip
          COMPONENT debian_python EXCLUDE_FROM_ALL)
endif()

# Each package's copyright and changelog (native: changelog.gz, compressed
# with -9n as Debian wants it).
set(debian_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${debian_dir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_dir}/changelog @ONLY)
execute_process(COMMAND sh -c "gzip -9n -c changelog > changelog.gz" WORKING_DIRECTORY ${debian_dir}
                RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${debian_dir}/changelog")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian_dir}/copyright @ONLY)
# The sample database is made from tor-geoipdb, whose terms it carries.
file(READ ${debian_dir}/copyright data_copyright)
set(geoip_copyright /usr/share/doc/tor-geoipdb/copyright)
if(EXISTS ${geoip_copyright})
  file(READ ${geoip_copyright} geoip_terms)
  string(APPEND data_copyright "\nThe sample database Ovelt.DAT is made from Debian's tor-geoipdb\n"
         "(${JORVIP_GEOIP_FILE}); its country names come from Debian's iso-codes\n"
         "(GNU LGPL 2.1 or later, /usr/share/common-licenses/LGPL-2.1).\n"
         "The copyright file of tor-geoipdb follows.\n\n${geoip_terms}")
endif()
file(WRITE ${debian_dir}/copyright-data "${data_copyright}")

set(components)
list(LENGTH JORVIP_PACKAGES count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET JORVIP_PACKAGES ${i} component)
  list(GET JORVIP_PACKAGES ${j} package)
  list(GET JORVIP_PACKAGES ${k} section)
  if(component STREQUAL "jorvip_window" AND NOT JORVIP_BUILD_GUI)
    continue()
  endif()
  if(component STREQUAL "debian_python" AND NOT TARGET jorvip_python)
    continue()
  endif()
  list(APPEND components ${component})
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${JORVIP_DESCRIPTION_${component}}")
  foreach(field DEPENDS RECOMMENDS SUGGESTS)
    if(DEFINED JORVIP_${field}_${component})
      set(CPACK_DEBIAN_${c}_PACKAGE_${field} "${JORVIP_${field}_${component}}")
    endif()
  endforeach()
  set(scripts)
  foreach(script postinst prerm postrm triggers)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/debian/${script}-${package})
      configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}-${package} ${debian_dir}/${package}/${script} COPYONLY)
      list(APPEND scripts ${debian_dir}/${package}/${script})
    endif()
  endforeach()
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA "${scripts}")
  set(copyright ${debian_dir}/copyright)
  if(component STREQUAL "jorvip_data")
    set(copyright ${debian_dir}/copyright-data)
  endif()
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} RENAME copyright
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jorvip)
set(CPACK_PACKAGE_VENDOR "JorvIP")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${JORVIP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JORVIP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${JORVIP_SITE_URL}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Under /usr, with DESTDIR, so that the install rules see the prefix that
# the files will have.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_JORVIP_DATA_PACKAGE_ARCHITECTURE all)
# The library's shlibs file, so that programs built against it depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# (CPack also writes a postinst and a postrm that run ldconfig for it.)
include(CPack)
