# What `cmake --install` adds beside the libraries, headers and tools of the top-level file: the
# control objects and the platform layer as a CMake package (find_package(krv) -> krv::kopos) and as
# a pkg-config file (krv.pc), the example device and trace entries in share/krv/, and Ostrelle's
# picture and desktop entry. The prefix is the one given at install time (cmake --install --prefix),
# so the files that name it are written then.

# A program built on the control objects links kopos (static) and the platform layer (shared); both
# carry the include folder and C++20 to it.
target_compile_features(krvplatform PUBLIC cxx_std_20)
target_compile_features(kopos PUBLIC cxx_std_20)
target_include_directories(krvplatform INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/krv>)
# krv_warnings travels with kopos's link interface (a static library names its private links); it
# carries no flags to a program that links kopos.
install(TARGETS krvplatform kopos krv_warnings EXPORT krvTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(KRV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/krv)
install(EXPORT krvTargets NAMESPACE krv:: DESTINATION ${KRV_CMAKE_DIR})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/krvConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/krvConfig.cmake ${PROJECT_BINARY_DIR}/krvConfigVersion.cmake
        DESTINATION ${KRV_CMAKE_DIR})

# krv.pc and ostrelle.desktop name the prefix of this install: written at install time, each in the
# install component that installs it (so that `cmake --install --component ostrelle` alone has its file).
set(KRV_INSTALL_NAMES "
  set(KRV_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KRV_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KRV_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(KRV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KRV_VERSION \"${PROJECT_VERSION}\")")
install(CODE "${KRV_INSTALL_NAMES}
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/krv.pc.in\" \"${PROJECT_BINARY_DIR}/install/krv.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/install/krv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Example device entries and a trace entry (commented .reg files for krvreg --import)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/krv/ DESTINATION ${CMAKE_INSTALL_DATADIR}/krv)

if(TARGET Ostrelle)
  # the bitmap page's default picture is looked for beside the program
  install(FILES testapp/test.bmp DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ostrelle)
  install(CODE "${KRV_INSTALL_NAMES}
    configure_file(\"${PROJECT_SOURCE_DIR}/testapp/ostrelle.desktop.in\"
                   \"${PROJECT_BINARY_DIR}/install/ostrelle.desktop\" @ONLY)" COMPONENT ostrelle)
  install(FILES ${PROJECT_BINARY_DIR}/install/ostrelle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT ostrelle)
endif()

# The example program, built against the installed prefix (README, A first print)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/krv/examples)
