// annotate --count on a terminal: each count with a bar scaled to the
// largest, in the terminal's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "query/log_annotator.h"

namespace jorvip::cli {

// The columns of the terminal on `fd` (TIOCGWINSZ), else of COLUMNS, else 80.
std::size_t TerminalColumns(int fd);

// The rows, largest first, as lines of COUNT, the row's text and its bar,
// lined up and no wider than `columns` less one. Empty when that leaves no
// room for a bar worth drawing. GBK with `gbk`, else UTF-8.
std::string DrawCountBars(const std::vector<CountRow>& rows, bool gbk, std::size_t columns);

}  // namespace jorvip::cli
