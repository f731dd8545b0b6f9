# halmo_expose(<target> <name> [<folder>]): the target and its users include its headers as
# "<name>/...", through a folder of the build that holds nothing but a link named <name> to the
# target's own source folder (the current one, or <folder>). Putting the folder above it on the include path would open the neighbouring
# layers as well (all of platform/), and a layer could then include one it does not link; this
# way the build refuses that, as the layering test does for the includes it reads.
function(halmo_expose target name)
    set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
    if(ARGC GREATER 2)
        set(folder "${ARGV2}")
    endif()
    set(root "${PROJECT_BINARY_DIR}/include/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
