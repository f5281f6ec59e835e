# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DHEADER=path/to/header.h
#       -P embed_file.cmake
# Writes a C++ source defining `const unsigned char SYMBOL[]` with the bytes
# of INPUT and `const unsigned int SYMBOL##Size` with their count.
foreach(var INPUT OUTPUT SYMBOL HEADER)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
    endif()
endforeach()

file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 24 bytes (48 hex digits) to a line.
string(REGEX REPLACE "(................................................)" "\\1\n    " hex
       "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name ${INPUT} NAME)

file(WRITE ${OUTPUT}.tmp
    "// Made at build time from ${input_name}; do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
    "extern const unsigned int ${SYMBOL}Size = ${size};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
