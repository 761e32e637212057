// GoogleTest's name for each case of a table of cases: the case's own `name`, so that a failure
// names its row.
#pragma once

#include <string>

inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };
