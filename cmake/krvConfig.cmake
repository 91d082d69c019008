# find_package(krv): the OPOS control objects (krv::kopos) and the platform layer (krv::krvplatform)
# with their include folder, C++20 and link libraries.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/krvTargets.cmake")
