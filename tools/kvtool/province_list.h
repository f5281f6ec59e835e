// Province lists as kvtool's commands take them: "北京,上海" or "0,1".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `text` without leading and trailing blanks, tabs and line ends.
std::string TrimBlanks(const std::string& text);

// Parses UTF-8 names as in the province table, or table indexes 0-33,
// comma-separated, into table indexes in the order given. False with a
// one-line *error for an empty item, an unknown name or an index out of range.
bool ParseProvinceList(const std::string& list, std::vector<int32_t>* provinces,
                       std::string* error);
