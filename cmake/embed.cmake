# halmo_embed(<out.cpp> <symbol> <file>): writes a C++ source that holds the bytes of <file> as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# in namespace halmo::res, regenerated whenever <file> changes.
function(halmo_embed out symbol file)
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
                -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
        DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
        VERBATIM)
endfunction()
