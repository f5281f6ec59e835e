// A libcurl.so.4 without any of libcurl's functions, for the test of a
// program that opens libcurl at its first download and cannot have it.
extern "C" int kv_test_not_libcurl() { return 0; }
