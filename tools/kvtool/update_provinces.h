// kvtool update's province choice: from --provinces for scripts, or asked on
// the terminal, both under the province dialog's rules (app/province_choice.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/province_choice.h"
#include "tools/kvtool/province_list.h"

using PrintFunction = std::function<void(const std::string& utf8)>;
using ReadFunction = std::function<bool(std::string* line)>;

// Ticks the provinces in order as the dialog's boxes would be clicked. A tick
// beyond the capacity is refused with its text (on `error`), and so is the
// whole choice; a choice with nothing ticked is refused with "至少需选择一个省
// 数据！". 1 when the choice was confirmed (choice.m_selected holds it), else 0.
int32_t ChooseProvincesFromList(ProvinceChoice& choice, const std::vector<int32_t>& provinces,
                                const PrintFunction& print, const PrintFunction& error);

// The interactive choice: the 34 provinces with their sizes and ticks and the
// capacity line, then commands read with `read`: indexes or names to tick or
// untick (comma-separated), "clear", "ok" to confirm, "quit" to give up.
// 1 when confirmed, 0 when given up or the input ended.
int32_t ChooseProvincesInteractively(ProvinceChoice& choice, const PrintFunction& print,
                                     const ReadFunction& read);
