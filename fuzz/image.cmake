# PNG decoding of the image library.
kv_add_fuzzer(NAME fuzz_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_image.cpp LIBS kv_image)
